/*
 * Filters log lines by start-up state and settings, then writes them whole through a replaceable
 * writer, by default WriteAll on descriptor 2.
 */
#include "base/log/stderr_sink.h"

#include <unistd.h>

#include <cerrno>

#include "base/log/settings.h"
#include "base/registry/registry.h"

namespace base::log {

Written WriteAll(int fd, std::string_view bytes) {
  Written out;
  while (out.bytes < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + out.bytes, bytes.size() - out.bytes);
    if (n < 0 && errno == EINTR) continue;
    // A zero return becomes EIO, so the loop cannot spin without progress; out.bytes keeps what
    // was written before the failure.
    if (n <= 0) {
      out.err = MakeSystemError(n < 0 ? errno : EIO);
      break;
    }
    out.bytes += static_cast<std::size_t>(n);
  }
  return out;
}

StderrSink::StderrSink() : writer_([](std::string_view b) { return WriteAll(2, b); }) {}

StderrSink::StderrSink(Writer writer) : writer_(std::move(writer)) {}

bool StderrSink::Enabled(const Meta& meta) {
  // Settings are consulted only once the registry is initialised.
  if (!halvane::registry::Initialized()) return true;
  const Settings& s = TheSettings();
  if (s.logtostderr.Load() || s.alsologtostderr.Load()) return true;
  return static_cast<int>(meta.severity) >= s.stderr_threshold.load(std::memory_order_relaxed);
}

Written StderrSink::Emit(const Meta&, std::string_view line) {
  // Held across both writes, so no other line lands between the prefix and its line.
  std::lock_guard<std::mutex> l(mu_);
  std::size_t prefix = 0;
  if (!halvane::registry::Initialized()) prefix = writer_(kPreStartPrefix).bytes;
  Written w = writer_(line);
  w.bytes += prefix;
  return w;
}

}  // namespace base::log
