// base::flag::FlagSet and Flag: a set of declared command-line options and its parser.
//
// The process has one set that every package declares on (flag.h, CommandLine()); other sets
// exist for tests and for packages that parse an argument list of their own. Declarations,
// parsing and help run on the thread that starts the process, before other work begins; Lookup,
// Set, Visit and VisitAll may be called from any thread at any time (the records of declared and
// set options are guarded by the set's lock). Values of declared options may be read from any
// thread (cell.h).
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/flag/value.h"

namespace base::flag {

// The error that every help form reports; recognised by identity.
inline constexpr Sentinel kErrHelp{"flag: help requested"};

// One declared option.
struct Flag {
  std::string name;         // without dashes
  std::string usage;        // help text
  std::shared_ptr<Value> value;
  std::string def_value;    // value->String() when declared; help prints this
  std::string import_path;  // the declaring package
  bool hidden = false;      // left out of Visit and every help form (retired options)
  bool important = false;   // declared by the main program
  std::string registering_function;  // qualified name of the declaring function

  // True when `function` is exactly the function that declared the option.
  bool IsRegisteredByFunc(std::string_view function) const {
    return registering_function == function;
  }
};

// True for a present flag whose value is boolean for the command line.
bool IsBoolean(const Flag* flag);

enum class ErrorHandling : int {
  kContinueOnError = 0,  // Parse returns the error
  kExitOnError = 1,      // report it and end the process with status 2
  kPanicOnError = 2,     // a fatal error
};

class FlagSet {
 public:
  using Visitor = std::function<void(const Flag&)>;
  using Filter = std::function<bool(const Flag&)>;

  FlagSet(std::string name, ErrorHandling error_handling);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // The usage printer of a set other than the process-wide one; empty uses DefaultUsage.
  std::function<void()> usage;

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  bool parsed() const { return parsed_; }

  // Declares `value` under `name`, declared by the qualified function name `declarer`
  // (importpath.h). A name declared twice ends the process, except the main program's
  // redeclaration of "v" and "version" on the process-wide set, which replaces the earlier one.
  Flag& Var(std::shared_ptr<Value> value, std::string_view name, std::string_view usage,
            std::string_view declarer);

  // The declared option, or nullptr.
  Flag* Lookup(std::string_view name) const;
  // Sets a declared option from text: "no such flag -<name>" for an undeclared one, the
  // value's refusal otherwise. On success the option counts as set.
  Error Set(std::string_view name, std::string_view text);
  // Every declared option, hidden ones included, in byte order of the names.
  void VisitAll(const Visitor& visit) const;
  // Every option set by the command line or Set, except hidden ones, in name order.
  void Visit(const Visitor& visit) const;

  // Parses `args` (the program name not included). Ends the process on help forms and, with
  // kExitOnError, on errors; otherwise returns the error.
  Error Parse(std::vector<std::string> args);
  // The arguments left after the parse: from the first non-option, or after "--".
  const std::vector<std::string>& Args() const { return args_; }
  // Option names met on the command line that nothing declares, in the order met.
  const std::vector<std::string>& Undefineds() const { return undefineds_; }

  // Where messages and help go; nullptr means standard error.
  void SetOutput(std::ostream* out) { output_ = out; }
  std::ostream& Output() const;

  // Writes every non-hidden option that passes the current help filter (all without one).
  void PrintDefaults() const;
  // Writes every non-hidden option that passes `filter`; the important ones when it is empty.
  void PrintDefaultsFiltered(const Filter& filter) const;
  // "Usage of <name>:" and every non-hidden option.
  void DefaultUsage() const;

 private:
  friend void PackageUsage();

  void Install(std::unique_ptr<Flag> flag);
  // Parses args_ from next_ on; the errors as Parse reports them.
  Error ParseArgs();
  // Reads the option at next_ of args_; false ends the parse.
  std::pair<bool, Error> ParseOne();
  Error Errorf(std::string text);
  Error HandleError(Error err);
  void PrintUsage();
  [[noreturn]] void Help(bool pattern_given, const std::string& pattern);
  Error HelpXML();
  bool IsProcessWide() const;
  // Snapshots, taken under mu_, of the declared and the set options in name order; the visitors
  // run on them without the lock, so a visitor may call Set or Lookup.
  std::vector<Flag*> Formal() const;
  std::vector<Flag*> Actual() const;

  std::string name_;
  bool parsed_ = false;
  mutable std::mutex mu_;  // guards actual_, formal_ and all_
  std::map<std::string, Flag*, std::less<>> actual_;
  std::map<std::string, Flag*, std::less<>> formal_;
  // During a parse the whole argument list, of which the first next_ are consumed; afterwards
  // the arguments left unparsed.
  std::vector<std::string> args_;
  std::size_t next_ = 0;
  ErrorHandling error_handling_;
  std::ostream* output_ = nullptr;
  std::vector<std::string> undefineds_;
  Filter print_filter_;  // set only while help is printed
  // Every option ever declared, replaced ones included: options live as long as the set.
  std::vector<std::unique_ptr<Flag>> all_;
};

// Ends the process as a programming error: writes "fatal error: <text>" and exits with 2.
[[noreturn]] void Fatal(std::string_view text);

}  // namespace base::flag
