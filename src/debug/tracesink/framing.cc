/*
 * Builds the bytes of one record. Both entry points start an empty message set, stamp the
 * metadata, add their payload and hand the set to one serializer, so the two kinds of record
 * differ in the payload alone. Time and process id come from the caller, and nothing is kept
 * between calls.
 */
#include "debug/tracesink/framing.h"

#include <chrono>

#include "base/format.h"
#include "base/status/proto/message_set.pb.h"
#include "debug/tracesink/trace_log_entry.pb.h"

namespace debug::tracesink {
namespace {

void SetMetadata(proto2::bridge::MessageSet& set, base::TimePoint now, std::uint64_t process_id) {
  TraceLogEntryMetadata* metadata = set.MutableExtension(TraceLogEntryMetadata::message_set_extension);
  // Fractional seconds since the clock's epoch: 1500 ms after it is stored as 1.5.
  metadata->set_timestamp(std::chrono::duration<double>(now.time_since_epoch()).count());
  metadata->set_global_process_id(process_id);
}

// The message set's wire form; one with a required field unset is refused rather than written
// in a form that readers cannot parse.
base::Result<std::string> Serialize(const proto2::bridge::MessageSet& set) {
  if (!set.IsInitialized()) {
    return base::Fail(base::Errorf("proto: required fields not set: %s", set.InitializationErrorString()));
  }
  std::string out;
  // Partial, since the check above has already covered the required fields.
  if (!set.SerializePartialToString(&out)) return base::Fail(base::Errorf("proto: cannot serialize the record"));
  return out;
}

}  // namespace

base::Result<std::string> FrameTraceRecord(TraceRecord record, base::TimePoint now, std::uint64_t process_id) {
  proto2::bridge::MessageSet set;
  SetMetadata(set, now, process_id);
  // `record` is this function's own object, so its contents can be swapped into the fresh
  // extension instead of copied.
  set.MutableExtension(TraceRecord::message_set_extension)->Swap(&record);
  return Serialize(set);
}

base::Result<std::string> FrameProcessInfo(const host::processinfo::ProcessInfo& info, base::TimePoint now,
                                           std::uint64_t process_id) {
  proto2::bridge::MessageSet set;
  SetMetadata(set, now, process_id);
  *set.MutableExtension(process_info) = info;
  return Serialize(set);
}

}  // namespace debug::tracesink
