#include "offline/common/log/log.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/exit.h"
#include "offline/common/rand/rand.h"

namespace offline::common::log {
namespace {

enum class Level { kInfo, kWarn, kError };
constexpr std::array<std::string_view, 3> kLevelNames = {"INFO", "WARN", "ERROR"};

struct State {
  std::mutex mu;
  std::string request_id;
  Sink* sink = nullptr;
  std::shared_ptr<const base::Clock> clock = base::RealClock();
  std::array<std::string, 3> prefixes;  // "[pid] [id] [LEVEL] " per level, made with the sink
};

void MakePrefixes(State& s) {
  const int pid = static_cast<int>(getpid());
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    s.prefixes[i] = base::Sprintf("[%d] [%s] [%s] ", pid, s.request_id, kLevelNames[i]);
  }
}

Sink& StdoutSinkInstance() {
  static auto* const sink = new StdoutSink();
  return *sink;
}

State& GetState() {
  static State* const state = [] {
    auto id = rand::CryptoString(3);
    if (!id) {
      std::fputs(base::Sprintf("Failed generating random request-id. Error: %q\n", id.error().message()).c_str(),
                 stderr);
      base::Exit(1);
    }
    auto* s = new State;
    s->request_id = *id;
    s->sink = &StdoutSinkInstance();
    MakePrefixes(*s);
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
  std::string text(message);
  if (!fields.empty()) text += " ### " + FieldsText(fields);
  std::lock_guard<std::mutex> l(s.mu);
  std::string line = s.prefixes[static_cast<std::size_t>(level)];
  line += Timestamp(s.clock->Now());
  line += BaseName(caller.file_name());
  line += base::Sprintf(":%d: ", caller.line());
  line += text;
  if (line.back() != '\n') line += '\n';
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
  MakePrefixes(s);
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

const std::string& RequestID() { return GetState().request_id; }

void SetClock(std::shared_ptr<const base::Clock> clock) {
  State& s = GetState();
  std::lock_guard<std::mutex> l(s.mu);
  s.clock = std::move(clock);
}

}  // namespace offline::common::log
