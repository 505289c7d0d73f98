#include "offline/common/log/log.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/exit.h"
#include "offline/common/printable/printable.h"
#include "offline/common/rand/rand.h"

namespace offline::common::log {
namespace {

enum class Level { kInfo, kWarn, kError };
constexpr std::array<std::string_view, 3> kLevelNames = {"INFO", "WARN", "ERROR"};

struct State {
  std::mutex mu;
  Sink* sink = nullptr;
  std::shared_ptr<const base::Clock> clock = base::RealClock();
  std::array<std::string, 3> prefixes;  // "[pid] [id] [LEVEL] " per level; empty until the first line
};

// The request id, drawn when the first line (or a caller of RequestID) needs it, so that a run
// that writes no line never sets up the random source.
const std::string& DrawnRequestID() {
  static const std::string* const id = [] {
    auto drawn = rand::CryptoString(3);
    if (!drawn) {
      std::fputs(base::Sprintf("Failed generating random request-id. Error: %q\n", drawn.error().message()).c_str(),
                 stderr);
      base::Exit(1);
    }
    return new std::string(std::move(*drawn));
  }();
  return *id;
}

// REQUIRES: s.mu held.
void MakePrefixes(State& s, const std::string& request_id) {
  const int pid = static_cast<int>(getpid());
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    s.prefixes[i] = base::Sprintf("[%d] [%s] [%s] ", pid, request_id, kLevelNames[i]);
  }
}

Sink& StdoutSinkInstance() {
  static auto* const sink = new StdoutSink();
  return *sink;
}

State& GetState() {
  static State* const state = [] {
    auto* s = new State;
    s->sink = &StdoutSinkInstance();
    return s;
  }();
  return *state;
}

std::string_view BaseName(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "yyyy/mm/dd hh:mm:ss " in UTC.
std::string Timestamp(base::TimePoint now) {
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  auto days = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd(days);
  std::chrono::hh_mm_ss hms(secs - days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02u/%02u %02d:%02d:%02d ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string FieldsText(const Vs& fields) {
  std::string out;
  for (const Field& f : fields) {
    if (!out.empty()) out += ", ";
    out += base::Sprintf("%s=%v", f.name, f.value);
  }
  return out;
}

void Write(Level level, std::string_view message, const Vs& fields, const std::source_location& caller) {
  State& s = GetState();
  const std::string& request_id = DrawnRequestID();
  std::string text(message);
  if (!fields.empty()) text += " ### " + FieldsText(fields);
  // Messages and fields carry servers' texts; each becomes one printable line, as the console
  // shows it, in the log and in the report the appliance receives.
  if (text.ends_with('\n')) text.pop_back();
  text = printable::Printable(text);
  std::lock_guard<std::mutex> l(s.mu);
  if (s.prefixes[0].empty()) MakePrefixes(s, request_id);
  std::string line = s.prefixes[static_cast<std::size_t>(level)];
  line += Timestamp(s.clock->Now());
  line += BaseName(caller.file_name());
  line += base::Sprintf(":%d: ", caller.line());
  line += text;
  line += '\n';
  (void)s.sink->Write(line);  // a failing sink is ignored by design: logging never fails a run
}

}  // namespace

void Init() { GetState(); }

void Info(std::string_view message, const Vs& fields, std::source_location caller) {
  Write(Level::kInfo, message, fields, caller);
}
void Warn(std::string_view message, const Vs& fields, std::source_location caller) {
  Write(Level::kWarn, message, fields, caller);
}
void Error(std::string_view message, const Vs& fields, std::source_location caller) {
  Write(Level::kError, message, fields, caller);
}

base::Result<FlushFunc> SetSinkToBuffer(BufferedWriter& writer) {
  State& s = GetState();
  std::lock_guard<std::mutex> l(s.mu);
  s.sink = &writer;
  s.prefixes = {};  // made afresh, with the process id of now, by the next line
  return FlushFunc([&writer]() -> base::Error {
    if (base::Error err = writer.Flush()) return base::Errorf("failed flushing buffer: %w", err);
    return {};
  });
}

void SetSinkToStdout() {
  State& s = GetState();
  std::lock_guard<std::mutex> l(s.mu);
  s.sink = &StdoutSinkInstance();
}

const std::string& RequestID() { return DrawnRequestID(); }

void SetClock(std::shared_ptr<const base::Clock> clock) {
  State& s = GetState();
  std::lock_guard<std::mutex> l(s.mu);
  s.clock = std::move(clock);
}

}  // namespace offline::common::log
