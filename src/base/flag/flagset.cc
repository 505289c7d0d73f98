/*
 * Registers options and parses argument lists into them. Var builds a Flag and Install enters it
 * in formal_ by name, while all_ owns it; options that were set are entered in actual_. Parse runs
 * ParseArgs, which calls ParseOne until an argument ends the options, then checks the gathered
 * unknown names against "undefok". Failures pass through HandleError, which returns the error or
 * ends the process, depending on the set's mode. mu_ guards the tables but is not held while
 * values are set or visitors run.
 */
#include "base/flag/flagset.h"

#include <re2/re2.h>

#include <iostream>
#include <unordered_set>

#include "base/exit.h"
#include "base/flag/flag.h"
#include "base/format.h"
#include "base/importpath/importpath.h"
#include "base/taskstatus/taskstatus.h"

namespace base::flag {
namespace {

// Set when a command line holds "only_check_args": the parse then ends the process with 0.
bool check_only = false;

// Matches "main" and "main.x", but not "mainframe" or a path that merely ends in "main".
const RE2& MainPattern() {
  static const auto* re = new RE2(R"(^main(\..+)?$)");
  return *re;
}

// The pairs (name, declaring package) that may declare a name already declared on the
// process-wide set: the main program takes over the logger's "v" and "version".
bool RedeclarationAllowed(std::string_view name, std::string_view import_path) {
  return import_path == "main" && (name == "v" || name == "version");
}

}  // namespace

// Accepts nullptr, so ParseOne can pass a failed lookup straight in.
bool IsBoolean(const Flag* flag) { return flag != nullptr && flag->value->IsBoolFlag(); }

void Fatal(std::string_view text) {
  std::cerr << "fatal error: " << text << std::endl;
  base::Exit(2);
}

FlagSet::FlagSet(std::string name, ErrorHandling error_handling)
    : name_(std::move(name)), error_handling_(error_handling) {}

bool FlagSet::IsProcessWide() const { return this == &CommandLine(); }

std::ostream& FlagSet::Output() const { return output_ != nullptr ? *output_ : std::cerr; }

Flag& FlagSet::Var(std::shared_ptr<Value> value, std::string_view name, std::string_view usage,
                   std::string_view declarer) {
  auto flag = std::make_unique<Flag>();
  flag->name = std::string(name);
  flag->usage = std::string(usage);
  flag->import_path = importpath::ImportPath(declarer);
  flag->important = RE2::PartialMatch(flag->import_path, MainPattern());
  // Read before the value is moved away below; this text stays the default however often the
  // option is set.
  flag->def_value = value->String();
  flag->registering_function = importpath::FunctionName(declarer);
  flag->value = std::move(value);
  // Refers to the Flag itself, which stays put when its owning pointer moves into the set.
  Flag& installed = *flag;
  Install(std::move(flag));
  return installed;
}

void FlagSet::Install(std::unique_ptr<Flag> flag) {
  std::string refusal;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = formal_.find(flag->name);
    // On an allowed redeclaration the name points to the new Flag, while the old one stays in
    // all_. Cells and pointers handed out for it therefore remain valid, but the command line no
    // longer reaches them.
    if (it == formal_.end() || (IsProcessWide() && RedeclarationAllowed(flag->name, flag->import_path))) {
      formal_[flag->name] = flag.get();
      all_.push_back(std::move(flag));
      return;
    }
    refusal = Sprintf("%s flag redefined: %s first defined at: %q redefined at: %q", name_, flag->name,
                      it->second->import_path, flag->import_path);
  }
  // Printed after the lock is released, so the process does not end with mu_ held.
  Output() << refusal << std::endl;
  Fatal(refusal);
}

Flag* FlagSet::Lookup(std::string_view name) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : it->second;
}

Error FlagSet::Set(std::string_view name, std::string_view text) {
  Flag* flag = Lookup(name);
  if (flag == nullptr) return base::Errorf("no such flag -%v", name);
  // A refused text returns here, so the option is not recorded as set.
  if (Error err = flag->value->Set(text)) return err;
  std::lock_guard<std::mutex> l(mu_);
  actual_[flag->name] = flag;
  return Error();
}

// Returns a copy, so visitors run without the lock and may call Lookup or Set, which would
// otherwise deadlock on mu_.
std::vector<Flag*> FlagSet::Formal() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Flag*> out;
  out.reserve(formal_.size());
  for (const auto& [name, flag] : formal_) out.push_back(flag);
  return out;
}

std::vector<Flag*> FlagSet::Actual() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Flag*> out;
  out.reserve(actual_.size());
  for (const auto& [name, flag] : actual_) out.push_back(flag);
  return out;
}

void FlagSet::VisitAll(const Visitor& visit) const {
  for (const Flag* flag : Formal()) visit(*flag);
}

void FlagSet::Visit(const Visitor& visit) const {
  for (const Flag* flag : Actual()) {
    if (!flag->hidden) visit(*flag);
  }
}

// Prints the message and usage at once, even in a set that only returns its errors; HandleError
// adds the closing line.
Error FlagSet::Errorf(std::string text) {
  Output() << text << "\n";
  PrintUsage();
  return Error(std::move(text));
}

void FlagSet::PrintUsage() {
  if (IsProcessWide()) {
    PackageUsage();
  } else if (usage) {
    usage();
  } else {
    DefaultUsage();
  }
}

Error FlagSet::HandleError(Error err) {
  switch (error_handling_) {
    case ErrorHandling::kContinueOnError:
      return err;
    case ErrorHandling::kExitOnError:
      // Help ends with status 2 as well, but without the line that speaks of an error.
      if (!Is(err, kErrHelp)) {
        Output() << "error during flag parsing, exiting cleanly with status 2..." << std::endl;
      }
      taskstatus::Report(err.message());
      base::Exit(2);
    case ErrorHandling::kPanicOnError:
      Fatal(err.message());
  }
  Fatal("unknown value of FlagSet.errorHandling");
}

// Afterwards args_ holds only what was not consumed: {"-v", "file"} becomes {"file"}. A set may be
// parsed again, as the position and the unknown names start afresh.
Error FlagSet::Parse(std::vector<std::string> args) {
  parsed_ = true;
  args_ = std::move(args);
  next_ = 0;
  undefineds_.clear();
  Error err = ParseArgs();
  // What was consumed goes in one step, so a long command line parses in linear time.
  args_.erase(args_.begin(), args_.begin() + static_cast<std::ptrdiff_t>(next_));
  next_ = 0;
  return err;
}

Error FlagSet::ParseArgs() {
  for (;;) {
    auto [more, err] = ParseOne();
    if (err) return HandleError(err);
    if (!more) break;
  }
  if (!undefineds_.empty()) {
    StringList allowed;
    if (Flag* undefok = Lookup("undefok")) {
      std::any v = undefok->value->Get();
      if (const auto* list = std::any_cast<StringList>(&v)) allowed = std::move(*list);
    }
    // The entries are views into `allowed`, which must stay unchanged while they are in use.
    const std::unordered_set<std::string_view> entries(allowed.begin(), allowed.end());
    std::string names;
    for (const std::string& name : undefineds_) {
      const bool ok = entries.contains(name) || (name.starts_with("no") && entries.contains(std::string_view(name).substr(2)));
      if (!ok) names += " -" + name;
    }
    if (!names.empty()) {
      return HandleError(Errorf(Sprintf("flags provided but not defined:%s", names)));
    }
  }
  // Comes after the check for undefined names, so an unknown option still fails under
  // "only_check_args".
  if (check_only) base::Exit(0);
  return Error();
}

// The flag in the result says whether to go on: true after an option, false without an error where
// the options end.
std::pair<bool, Error> FlagSet::ParseOne() {
  if (next_ == args_.size()) return {false, Error()};
  const std::string& arg = args_[next_];
  if (arg.size() < 2 || arg[0] != '-') return {false, Error()};
  if (arg == "--") {
    ++next_;
    return {false, Error()};
  }
  std::string_view rest(arg);
  // "--" alone was handled above and a single "-" is too short, so at least one character remains
  // for the test of rest[0].
  rest.remove_prefix(rest.starts_with("--") ? 2 : 1);
  if (rest[0] == '-' || rest[0] == '=') {
    return {false, Errorf(Sprintf("bad flag syntax: %s", arg))};
  }
  ++next_;
  std::string name(rest);
  std::string value;
  bool has_value = false;
  // Splits at the first "=": "-ip=a=b" gives the name "ip" and the value "a=b".
  if (auto eq = rest.find('=', 1); eq != std::string_view::npos) {
    name = std::string(rest.substr(0, eq));
    value = std::string(rest.substr(eq + 1));
    has_value = true;
  }

  Flag* flag = Lookup(name);
  // The built-in names are tried only when no option has that name, so a program may declare its
  // own "help".
  if (flag == nullptr) {
    if (name == "help") {
      std::string pattern = value;
      bool pattern_given = has_value;
      if (!has_value && next_ < args_.size()) {
        pattern = args_[next_++];
        pattern_given = true;
      }
      Help(pattern_given, pattern);
    }
    if (name == "helpxml") {
      if (Error err = HelpXML()) Output() << err.message();
      return {false, kErrHelp};
    }
    if (name == "helpfull") {
      DefaultUsage();
      return {false, kErrHelp};
    }
    if (name == "helpshort") Help(false, "");
    if (name == "only_check_args") {
      check_only = true;
      return {true, Error()};
    }
    // "-nov" is tried as "v", but a bare "-no" is not. Only booleans can be negated: "-nocount" is
    // recorded as undefined, under its full name.
    Flag* negated = name.size() >= 3 && name.starts_with("no") ? Lookup(name.substr(2)) : nullptr;
    if (!IsBoolean(negated)) {
      undefineds_.push_back(name);
      return {true, Error()};
    }
    flag = negated;
    name = name.substr(2);
    // Replaces any text given, so "-nov=true" also means false.
    value = "false";
    has_value = true;
  }

  // A boolean never takes the next argument as its value; only the "=" form can give it one.
  if (IsBoolean(flag)) {
    if (has_value) {
      if (Error err = flag->value->Set(value)) {
        return {false,
                Errorf(Sprintf("invalid boolean value %q for  -%s: %v", value, name, err))};
      }
    } else if (Error err = flag->value->Set("true")) {
      return {false, Errorf(Sprintf("invalid boolean flag %s: %v", name, err))};
    }
  } else {
    if (!has_value && next_ < args_.size()) {
      value = args_[next_++];
      has_value = true;
    }
    if (!has_value) return {false, Errorf(Sprintf("flag needs an argument: -%s", name))};
    if (Error err = flag->value->Set(value)) {
      return {false, Errorf(Sprintf("invalid value %q for flag -%s: %v", value, name, err))};
    }
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    // After a negation `name` is the positive one, so "-nov" is recorded under "v".
    actual_[name] = flag;
  }
  return {true, Error()};
}

}  // namespace base::flag
