// Framing: every record that the sink delivers is a message set of two items, the metadata
// (when it was serialized, by which process) and either a trace record or the process record.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "debug/tracesink/trace_record.pb.h"
#include "host/processinfo/processinfo.pb.h"

namespace debug::tracesink {

// The framed trace record, serialized at `now` by process `process_id`. A record missing a
// required field fails, whole.
base::Result<std::string> FrameTraceRecord(TraceRecord record, base::TimePoint now, std::uint64_t process_id);
// The framed process record.
base::Result<std::string> FrameProcessInfo(const host::processinfo::ProcessInfo& info, base::TimePoint now,
                                           std::uint64_t process_id);

}  // namespace debug::tracesink
