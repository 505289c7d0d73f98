// Payload compression of in-house RPC frames: the sender compresses a frame's payload in place
// behind the room reserved for its header; the receiver replaces a message's payload with its
// uncompressed form. Payload formats: 0 none, 1 snappy, 2 the in-house block format (received
// only), 3 brotli, 4 zstd.
//
// Safe from any thread; each call works on its caller's buffers and message only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/context.h"
#include "base/error.h"
#include "rpc/core/bufpool.h"
#include "rpc/wire/message.h"

namespace rpc {

// Compresses the bytes of `frame` from `offset` to its end in `format`. On success `frame` holds
// the same first `offset` bytes (reserved for the header) followed by the compressed payload; it
// may have been replaced by another buffer. Format 0 and numbers above 4 leave it unchanged.
// `ctx` is not used.
base::Error compressPayload(const base::ContextPtr& ctx, std::int32_t format, BufferPtr& frame, std::size_t offset);

// Replaces m.pay with the uncompressed form of the payload in `format`, decoding into m.zbuf
// where it can; `uncompressedSize` only sizes that buffer. Format 0 leaves the payload as it is.
base::Error decompressPayload(std::int32_t format, message& m, std::int64_t uncompressedSize);

}  // namespace rpc
