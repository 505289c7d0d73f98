// Meta: the record of one log entry, filled by the logger and handed to every sink.
//
// A Meta lives on the logging thread's stack for the length of one dispatch; sinks may read
// it during Enabled and Emit but must not keep references to it or to its texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/log/severity.h"
#include "base/stackdump/stackdump.h"

namespace base::log {

struct Meta {
  ContextPtr context;                  // given to a context form of the logging calls; else null
  TimePoint time;                      // when the entry was made
  std::chrono::seconds utc_offset{0};  // the local zone's offset from UTC at `time`
  std::string_view file = "???";       // the caller's file, relative to the source tree
  std::int64_t line = 1;               // the caller's line
  std::int64_t depth = 0;              // frames between the current holder and the call site
  Severity severity = Severity::kInfo;
  bool verbose = false;                // made by a V(level) form
  std::int64_t thread = 0;             // the calling thread's task id (never 0)
  std::shared_ptr<const stackdump::Stack> stack;  // filled for sinks that want a stack
};

// The calling thread's task id.
std::int64_t CurrentThreadId();

}  // namespace base::log
