// The process-wide option registry: every package declares its options here from its Init(),
// the main program parses the command line once with Parse(), and any code reads the values.
//
// Each declaration names the declaring function by its qualified name (importpath.h), a
// constant per package, e.g.
//   constexpr std::string_view kDeclarer = "halvane3/base/log.init";
//   const auto* log_dir = base::flag::String(kDeclarer, "log_dir", "", "If non-empty, ...");
//   ... log_dir->Load() ...
// The main program declares as kMainDeclarer; its options are the important ones that the
// short help lists, and it alone may redeclare "v" and "version". (A declarer without a "."
// names no package: pass a function name, not a bare package path.)
//
// Declaring and parsing happen on the start-up thread; the returned cells may be read from
// any thread for the life of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/flag/cell.h"
#include "base/flag/flagset.h"
#include "base/flag/kinds.h"

namespace base::flag {

// The declarer of the main program's options.
inline constexpr std::string_view kMainDeclarer = "main.init";

// Records the program's arguments (argv[0] names the set) and declares "undefok". Repeated
// calls only record the arguments again.
void Init(const std::vector<std::string>& argv);

// The process-wide set.
FlagSet& CommandLine();

// Declarations on the process-wide set; each returns the option's cell, holding `def`.
const Cell<bool>* Bool(std::string_view declarer, std::string_view name, bool def,
                       std::string_view usage);
const Cell<std::int64_t>* Int(std::string_view declarer, std::string_view name, std::int64_t def,
                              std::string_view usage);
const Cell<std::int64_t>* Int64(std::string_view declarer, std::string_view name,
                                std::int64_t def, std::string_view usage);
const Cell<std::uint64_t>* Uint(std::string_view declarer, std::string_view name,
                                std::uint64_t def, std::string_view usage);
const Cell<std::uint64_t>* Uint64(std::string_view declarer, std::string_view name,
                                  std::uint64_t def, std::string_view usage);
const Cell<std::string>* String(std::string_view declarer, std::string_view name,
                                std::string_view def, std::string_view usage);
const Cell<double>* Float64(std::string_view declarer, std::string_view name, double def,
                            std::string_view usage);
const Cell<std::chrono::nanoseconds>* Duration(std::string_view declarer, std::string_view name,
                                               std::chrono::nanoseconds def,
                                               std::string_view usage);
const Cell<StringList>* StringListOption(std::string_view declarer, std::string_view name,
                                         StringList def, std::string_view usage);

// Declarations over the caller's cell, which receives `def`. REQUIRES: the cell lives as long
// as the process.
void BoolVar(Cell<bool>* cell, std::string_view declarer, std::string_view name, bool def,
             std::string_view usage);
void IntVar(Cell<std::int64_t>* cell, std::string_view declarer, std::string_view name,
            std::int64_t def, std::string_view usage);
void StringVar(Cell<std::string>* cell, std::string_view declarer, std::string_view name,
               std::string_view def, std::string_view usage);

// Declares any Value; its current String() becomes the default text.
Flag& Var(std::shared_ptr<Value> value, std::string_view declarer, std::string_view name,
          std::string_view usage);

// The declared option of the process-wide set, or nullptr.
Flag* Lookup(std::string_view name);
// Sets an option of the process-wide set from text (see FlagSet::Set).
Error Set(std::string_view name, std::string_view text);
void VisitAll(const FlagSet::Visitor& visit);
void Visit(const FlagSet::Visitor& visit);

// Parses the recorded arguments into the process-wide set, once. Returns only after a clean
// parse: errors, help forms and "only_check_args" end the process; a second call is fatal.
void Parse();
// Whether Parse has run.
bool Parsed();
// The arguments left after the parse.
const std::vector<std::string>& Args();
// The arguments Init recorded, the program's name first (empty before Init).
const std::vector<std::string>& ProgramArgs();

// The usage printer of the process-wide set: "Usage of <program>:" and the options that pass
// the current help filter (outside help, the important ones).
void PackageUsage();

}  // namespace base::flag
