// The product log: the line logger of the product's own code (the tool, its flows and checks).
//
// Every line reads
//   [<pid>] [<request id>] [<LEVEL>] yyyy/mm/dd hh:mm:ss <file>:<line>: <message> ### a=1, b=2
// in UTC, where the request id is three random characters drawn once per process (when the first
// line needs it), <file> is the base name of the calling source file and the " ### " part
// appears only when fields are given. Message and fields are written as one line: every control
// character in them but tab is replaced by '?' (a final line feed is dropped).
// Lines go to standard output until SetSinkToBuffer points the log at a buffered writer.
//
// Thread-safe: lines are written whole under one lock. The sink itself is not guarded beyond
// that, so a MemoryBuffer under the sink must only be read from the thread that logs.
#pragma once

#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "offline/common/log/sink.h"

namespace offline::common::log {

// One field of a line: printed as name=value, the value in its %v form. The value borrows its
// argument for the length of the logging call.
struct Field {
  std::string_view name;
  base::FormatArg value;
};
// The fields of one line; empty means none.
using Vs = std::vector<Field>;

// Sets up the log's state; draws nothing. The request id is drawn with the first line, and a
// failing random source then ends the process with status 1.
void Init();

void Info(std::string_view message, const Vs& fields = {},
          std::source_location caller = std::source_location::current());
void Warn(std::string_view message, const Vs& fields = {},
          std::source_location caller = std::source_location::current());
void Error(std::string_view message, const Vs& fields = {},
           std::source_location caller = std::source_location::current());

// Flushes the writer given to SetSinkToBuffer; its error reads "failed flushing buffer: <cause>".
using FlushFunc = std::function<base::Error()>;

// Makes `writer` the sink of every later line and returns its flush function. Never fails.
// REQUIRES: `writer` outlives its use as the sink (until the next SetSinkToBuffer).
base::Result<FlushFunc> SetSinkToBuffer(BufferedWriter& writer);

// Makes standard output the sink again, as at start.
void SetSinkToStdout();

// The request id of this process.
const std::string& RequestID();

// Replaces the time source of the line headers (tests use a FakeClock).
void SetClock(std::shared_ptr<const base::Clock> clock);

}  // namespace offline::common::log
