// The payload-size hooks: how many bytes of a message's payload observers keep (the binary log,
// request traces). Each hook answers for a method or stream description and a binary-log entry
// type; the write path keeps what maxPayloadSize allows.
//
// Hooks are appended by the runtime's start-up only, and read without a lock afterwards.
#pragma once

#include <cstdint>

namespace rpc {

class MethodDesc;
class StreamDesc;

struct PayloadLimit {
  std::int64_t limit = 0;
  bool limited = true;
};

using payloadSizeHook = PayloadLimit (*)(const MethodDesc* md, const StreamDesc* sd, int entryType);

// Start-up thread only.
void AppendPayloadSizeHook(payloadSizeHook hook);

// Runs every hook in order: (0, not limited) as soon as one is not limited, else the largest
// limit, limited. With no hooks, (0, limited): nothing is kept.
PayloadLimit maxPayloadSize(const MethodDesc* md, const StreamDesc* sd, int entryType);

}  // namespace rpc
