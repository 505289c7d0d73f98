/*
 * Builds each log line in full outside the lock, then passes it to the current writer under the
 * lock, which SetWriter also takes. Fatal and Panic log through the shared Default() logger before
 * ending the process.
 */
#include "cloud/platform/stdlog/stdlog.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>

#include "base/exit.h"
#include "base/os/time.h"
#include "base/panic.h"

namespace cloud::platform::stdlog {

Writer StderrWriter() {
  return [](std::string_view line) {
    while (!line.empty()) {
      const ssize_t n = ::write(2, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      // write may accept only part of the line, so the loop goes on with the rest; an error other
      // than EINTR drops what remains.
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  };
}

Logger::Logger(Writer writer, std::shared_ptr<const base::Clock> clock, bool utc)
    : writer_(writer ? std::move(writer) : StderrWriter()), clock_(std::move(clock)), utc_(utc) {}

void Logger::Print(std::string_view message) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(clock_->Now()));
  std::tm tm{};
  if (utc_) {
    // A failed conversion leaves tm zeroed, and the prefix then reads "1900/01/00 00:00:00 ".
    tm = base::os::UtcTime(secs).value_or(std::tm{});
  } else if (const std::optional<base::os::LocalCivilTime> local = base::os::LocalTime(secs)) {
    tm = local->tm;
  }
  char prefix[64];
  const std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(prefix, n);
  line.append(message);
  if (!line.ends_with('\n')) line.push_back('\n');
  std::lock_guard<std::mutex> lock(mu_);
  // The lock is held during this call, so a writer that logs to the same Logger would deadlock.
  writer_(line);
}

Writer Logger::SetWriter(Writer writer) {
  std::lock_guard<std::mutex> lock(mu_);
  Writer old = std::move(writer_);
  writer_ = writer ? std::move(writer) : StderrWriter();
  return old;
}

Logger& Default() {
  // Never deleted, so code that runs during static destruction can still log.
  static Logger* const logger = new Logger();
  return *logger;
}

void Fatal(std::string_view message) {
  Default().Print(message);
  base::Exit(1);
}

void Panic(std::string_view message) {
  Default().Print(message);
  base::Panic(message);
}

}  // namespace cloud::platform::stdlog
