// The standard-error sink: writes log lines to the process's standard error.
//
// Before start-up (halvane::registry::Initialized false) it takes every entry and writes each
// line behind "ERROR: logging before halvane.Init: "; after start-up it takes the entries at
// or above the standard-error threshold. Emit serialises writes, so lines never interleave.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include "base/log/sink.h"

namespace base::log {

inline constexpr std::string_view kPreStartPrefix = "ERROR: logging before halvane.Init: ";

class StderrSink final : public TextSink {
 public:
  using Writer = std::function<Written(std::string_view bytes)>;

  // Writes to file descriptor 2.
  StderrSink();
  // Writes through `writer` instead (tests).
  explicit StderrSink(Writer writer);

  bool Enabled(const Meta& meta) override;
  // The count is that of both writes; the error that of the line's write.
  Written Emit(const Meta& meta, std::string_view line) override;

 private:
  std::mutex mu_;  // serialises writes
  Writer writer_;
};

// Writes all of `bytes` to a file descriptor, retrying short writes and interruptions.
Written WriteAll(int fd, std::string_view bytes);

}  // namespace base::log
