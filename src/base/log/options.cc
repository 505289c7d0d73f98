/*
 * Connects the logger's settings to command-line flags and seeds them from the environment. The
 * small flag::Value classes translate between flag text and state kept elsewhere: the verbosity
 * module or the shared Settings object. The two declare functions read environment values first
 * and bind flags over the same cells, so a flag parsed later overrides its variable. Bad
 * environment text ends the process during declaration, before a doubtful value is stored.
 */
#include "base/log/options.h"

#include <cstdlib>
#include <memory>

#include "base/env.h"
#include "base/exit.h"
#include "base/flag/flag.h"
#include "base/flag/parse.h"
#include "base/flag/value.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/log/settings.h"
#include "base/log/stderr_sink.h"
#include "base/log/verbosity.h"

namespace base::log {
namespace {

constexpr std::string_view kDeclarer = "halvane3/base/log.init";

// The process-wide verbosity `v`.
class LevelValue final : public flag::Value {
 public:
  std::any Get() const override { return GlobalVerbosity(); }
  // Parsing comes first, so refused text leaves the current level as it was.
  base::Error Set(std::string_view text) override {
    auto level = ParseLevel(text);
    if (!level) return level.error();
    SetGlobalVerbosity(*level);
    return base::Error();
  }
  std::string String() const override { return std::to_string(GlobalVerbosity()); }
};

// The pattern list lives in the verbosity module and has no typed form here: Get yields an empty
// std::any, and the setting can be read back as text through String.
class VModuleValue final : public flag::Value {
 public:
  std::any Get() const override { return {}; }
  base::Error Set(std::string_view text) override { return SetVModule(text); }
  std::string String() const override { return VModuleString(); }
};

class TraceLocationsValue final : public flag::Value {
 public:
  std::any Get() const override { return {}; }
  base::Error Set(std::string_view text) override { return SetBacktraceAt(text); }
  std::string String() const override { return BacktraceAtString(); }
};

// Set takes a name or a number but String prints the number, so "WARNING" reads back as "1", which
// ParseThreshold accepts again.
class SeverityValue final : public flag::Value {
 public:
  std::any Get() const override { return static_cast<Severity>(TheSettings().stderr_threshold.load()); }
  base::Error Set(std::string_view text) override {
    auto s = ParseThreshold(text);
    if (!s) return s.error();
    TheSettings().stderr_threshold.store(static_cast<int>(*s));
    return base::Error();
  }
  std::string String() const override { return std::to_string(TheSettings().stderr_threshold.load()); }
};

// Writes straight to descriptor 2 rather than through the sinks. Callers dereference their parse
// result right after the error check, which is valid because this never returns.
[[noreturn]] void BadEnvironment(const char* name, const std::string& value, const base::Error& err) {
  WriteAll(2, Sprintf("log: error parsing %s=%q: %v\n", name, value, err));
  base::Exit(2);
}

// An empty value counts as false and is not parsed, so it cannot end the process.
bool EnvBool(const char* name) {
  const std::string value = Getenv(name);
  if (value.empty()) return false;
  auto b = flag::ParseBool(value);
  if (!b) BadEnvironment(name, value, b.error());
  return *b;
}

}  // namespace

// The object is allocated once and never deleted, so the cells bound to flags and read by sinks
// stay valid even while static destructors run.
Settings& TheSettings() {
  static auto* settings = new Settings();
  return *settings;
}

// Tries the names first and drops that error, so "loud" reports the number parser's complaint. The
// range check must precede the cast: Severity is stored in 8 bits, and 257 would otherwise turn
// into 1, a WARNING.
Result<Severity> ParseThreshold(std::string_view text) {
  if (auto s = ParseSeverity(text)) return *s;
  auto n = flag::ParseDecimal(text, 32);
  if (!n) return Fail(n.error());
  if (*n < 0 || *n >= kNumSeverities) {
    return Fail(base::Errorf("Severity %d out of range (min %d, max %d).", *n, 0, kNumSeverities - 1));
  }
  return static_cast<Severity>(*n);
}

void DeclareFileOptions() {
  Settings& s = TheSettings();
  if (const std::string mb = Getenv("HALVANE_MAX_LOG_MB"); !mb.empty()) {
    auto n = flag::ParseUint(mb);
    if (!n) BadEnvironment("HALVANE_MAX_LOG_MB", mb, n.error());
    // The limit is 2^44 - 1, the largest count of MiB whose byte size fits in 64 bits. One more,
    // 2^44, times 2^20 would be 2^64 and wrap to 0.
    if (*n > (~std::uint64_t{0} >> 20)) BadEnvironment("HALVANE_MAX_LOG_MB", mb, MakeNumError("ParseUint", mb, kErrRange));
    s.max_log_bytes.store(*n * 1024 * 1024);
  }
  flag::StringVar(&s.log_dir, kDeclarer, "log_dir", Getenv("HALVANE_LOG_DIR"),
                  "If non-empty, write log files in this directory");
  flag::StringVar(&s.log_link, kDeclarer, "log_link", "",
                  "If non-empty, add symbolic links in this directory to the log files");
  flag::IntVar(&s.logbuflevel, kDeclarer, "logbuflevel", 0,
               "Buffer log messages logged at this level or lower (-1 means don't buffer; 0 means buffer INFO "
               "only; ...). Has limited applicability on non-prod platforms.");
  flag::BoolVar(&s.version, kDeclarer, "version", false, "print version and build info and exit");
  flag::BoolVar(&s.disable_log_to_disk, kDeclarer, "disable_log_to_disk", false,
                "Disable logging to local disk (not including binary logging)");
}

void DeclareOutputOptions() {
  Settings& s = TheSettings();
  flag::Var(std::make_shared<LevelValue>(), kDeclarer, "v", "log level for V logs");
  flag::Var(std::make_shared<VModuleValue>(), kDeclarer, "vmodule",
            "comma-separated list of pattern=N settings for file-filtered logging");
  flag::Var(std::make_shared<TraceLocationsValue>(), kDeclarer, "log_backtrace_at",
            "when logging hits line file:N, emit a stack trace");
  if (const std::string t = Getenv("HALVANE_STDERRTHRESHOLD"); !t.empty()) {
    auto sev = ParseThreshold(t);
    if (!sev) Exitf("Invalid HALVANE_STDERRTHRESHOLD value %q: %v.", t, sev.error());
    // SeverityValue holds no value of its own and reads this cell, so the threshold stored here is
    // what the stderrthreshold flag starts from.
    s.stderr_threshold.store(static_cast<int>(*sev));
  }
  flag::BoolVar(&s.logtostderr, kDeclarer, "logtostderr", EnvBool("HALVANE_LOGTOSTDERR"),
                "log to standard error instead of files");
  flag::BoolVar(&s.alsologtostderr, kDeclarer, "alsologtostderr", EnvBool("HALVANE_ALSOLOGTOSTDERR"),
                "log to standard error as well as files");
  flag::Var(std::make_shared<SeverityValue>(), kDeclarer, "stderrthreshold",
            "logs at or above this threshold go to stderr");
  flag::BoolVar(&s.silent_init, kDeclarer, "silent_init", false, "No log message on initialization");
}

}  // namespace base::log
