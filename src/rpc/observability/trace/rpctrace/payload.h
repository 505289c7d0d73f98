// rpctrace::Payload: one message of a call as the runtime saw it, handed to the per-call hooks,
// the request trace and the call binary log. A plain value; its bytes are a view whose owner
// (the frame message that filled it) outlives the hooks that read it.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace rpc::observability::trace::rpctrace {

struct Payload {
  // The serialised message as kept for observers: all of it, a prefix, or nothing (empty).
  base::ByteView Pay;
  // Length of the serialised, uncompressed message.
  std::int64_t PayLen = 0;
  // Length of the payload as carried on the wire (after compression).
  std::int64_t WirePayLen = 0;
  // Length of the whole frame on the wire.
  std::int64_t WireLen = 0;
  // The message carries no application payload (stream control only).
  bool PureControlMessage = false;
};

}  // namespace rpc::observability::trace::rpctrace
