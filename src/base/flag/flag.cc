/*
 * Keeps the one option set of the process and offers it through free functions. The typed
 * declarations build a value, register it through Declare and hand back or fill the cell that the
 * parse later writes, so readers hold the cell and need no lookup. Init records the arguments and
 * Parse feeds them to the set; Parse sees only what Init recorded, so Init has to come first.
 */
#include "base/flag/flag.h"

#include <mutex>
#include <tuple>

#include "base/flag/kinds.h"

namespace base::flag {
namespace {

constexpr std::string_view kDeclarer = "halvane3/base/flag.init";

// The set exits on error, so a failed parse of the command line does not return to the caller.
struct ProcessState {
  FlagSet set{"", ErrorHandling::kExitOnError};
  std::vector<std::string> argv;
  bool parse_called = false;
  std::once_flag declared;
};

// Created on first use, so packages may declare options in any start-up order. It is never
// deleted, which keeps the returned cells valid while the process shuts down.
ProcessState& State() {
  static auto* state = new ProcessState();
  return *state;
}

// Shared by the typed declarations: `args` go to the constructor of V, either a default or a
// caller's cell, plus a type word for integers. The cell pointer is taken before the value moves
// into the set, which then keeps the value alive.
template <class V, class... Args>
auto* Declare(std::string_view declarer, std::string_view name, std::string_view usage,
              Args&&... args) {
  auto value = std::make_shared<V>(std::forward<Args>(args)...);
  auto* cell = value->cell();
  CommandLine().Var(std::move(value), name, usage, declarer);
  return cell;
}

}  // namespace

void Init(const std::vector<std::string>& argv) {
  ProcessState& s = State();
  s.argv = argv;
  if (!argv.empty()) s.set.set_name(argv[0]);
  // Once only: a second declaration of "undefok" would be refused as a redefinition and end the
  // process.
  std::call_once(s.declared, [] {
    StringListOption(kDeclarer, "undefok", {},
                     "comma-separated list of flag names that it is OK to specify on the "
                     "command line even if the program does not define a flag with that "
                     "name.  IMPORTANT: flags in this list that have arguments MUST use the "
                     "flag=value format");
  });
}

FlagSet& CommandLine() { return State().set; }

const Cell<bool>* Bool(std::string_view declarer, std::string_view name, bool def,
                       std::string_view usage) {
  return Declare<BoolValue>(declarer, name, usage, def);
}

// Int and Int64 share the value class and the cell type; only the type word differs. The unsigned
// pair works the same way.
const Cell<std::int64_t>* Int(std::string_view declarer, std::string_view name,
                              std::int64_t def, std::string_view usage) {
  return Declare<SignedValue>(declarer, name, usage, def, "int");
}

const Cell<std::int64_t>* Int64(std::string_view declarer, std::string_view name,
                                std::int64_t def, std::string_view usage) {
  return Declare<SignedValue>(declarer, name, usage, def, "int64");
}

const Cell<std::uint64_t>* Uint(std::string_view declarer, std::string_view name,
                                std::uint64_t def, std::string_view usage) {
  return Declare<UnsignedValue>(declarer, name, usage, def, "uint");
}

const Cell<std::uint64_t>* Uint64(std::string_view declarer, std::string_view name,
                                  std::uint64_t def, std::string_view usage) {
  return Declare<UnsignedValue>(declarer, name, usage, def, "uint64");
}

const Cell<std::string>* String(std::string_view declarer, std::string_view name,
                                std::string_view def, std::string_view usage) {
  return Declare<StringValue>(declarer, name, usage, std::string(def));
}

const Cell<double>* Float64(std::string_view declarer, std::string_view name, double def,
                            std::string_view usage) {
  return Declare<Float64Value>(declarer, name, usage, def);
}

const Cell<std::chrono::nanoseconds>* Duration(std::string_view declarer, std::string_view name,
                                               std::chrono::nanoseconds def,
                                               std::string_view usage) {
  return Declare<DurationValue>(declarer, name, usage, def);
}

const Cell<StringList>* StringListOption(std::string_view declarer, std::string_view name,
                                         StringList def, std::string_view usage) {
  return Declare<StringListValue>(declarer, name, usage, std::move(def));
}

// The default has to be stored before the declaration, because the set takes the default text for
// the help from the value's current content. The two functions below follow the same order.
void BoolVar(Cell<bool>* cell, std::string_view declarer, std::string_view name, bool def,
             std::string_view usage) {
  cell->Store(def);
  Declare<BoolValue>(declarer, name, usage, cell);
}

void IntVar(Cell<std::int64_t>* cell, std::string_view declarer, std::string_view name,
            std::int64_t def, std::string_view usage) {
  cell->Store(def);
  Declare<SignedValue>(declarer, name, usage, cell, "int");
}

void StringVar(Cell<std::string>* cell, std::string_view declarer, std::string_view name,
               std::string_view def, std::string_view usage) {
  cell->Store(std::string(def));
  Declare<StringValue>(declarer, name, usage, cell);
}

// The declarer comes second here but last in FlagSet::Var; all three are string views, so a mix-up
// would compile.
Flag& Var(std::shared_ptr<Value> value, std::string_view declarer, std::string_view name,
          std::string_view usage) {
  return CommandLine().Var(std::move(value), name, usage, declarer);
}

Flag* Lookup(std::string_view name) { return CommandLine().Lookup(name); }

Error Set(std::string_view name, std::string_view text) { return CommandLine().Set(name, text); }

void VisitAll(const FlagSet::Visitor& visit) { CommandLine().VisitAll(visit); }

void Visit(const FlagSet::Visitor& visit) { CommandLine().Visit(visit); }

void Parse() {
  ProcessState& s = State();
  if (s.parse_called) {
    Fatal("flag.Parse called multiple times (only halvane.Init should call flag.Parse)");
  }
  // Set before the parse starts, so Parsed() is already true while option values are being set.
  s.parse_called = true;
  std::vector<std::string> args;
  // With no recorded arguments, begin() + 1 would be out of range. For {"prog", "-v", "f"} the set
  // receives {"-v", "f"}.
  if (s.argv.size() > 1) args.assign(s.argv.begin() + 1, s.argv.end());
  // The process-wide set reports an error and ends the process itself.
  std::ignore = s.set.Parse(std::move(args));
}

bool Parsed() { return State().parse_called; }

const std::vector<std::string>& Args() { return CommandLine().Args(); }

const std::vector<std::string>& ProgramArgs() { return State().argv; }

}  // namespace base::flag
