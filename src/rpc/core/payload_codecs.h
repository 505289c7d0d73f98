// The byte codecs behind the compressed payload formats of the in-house RPC wire: snappy's raw
// block format and brotli streams (zstd frames: zstd_codec.h).
//
// A peer's payload can announce or unfold into far more than it carries, so every decoder here
// checks a declared length against the ceiling of payload_ceiling.h before allocating, and grows
// its output only as bytes decode, failing once they pass the ceiling. The functions keep no
// state between calls and are safe from any thread.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "rpc/core/bufpool.h"
#include "rpc/core/payload_ceiling.h"

namespace rpc {

// The worst-case length of snappy's encoding of n bytes: 32 + n + n/6.
std::size_t SnappyMaxEncodedLength(std::size_t n);
// Encodes `in` into `out`, which must hold SnappyMaxEncodedLength(in.size()) bytes; returns the
// encoded length.
std::size_t SnappyEncode(base::ByteView in, std::uint8_t* out);
// The length that an encoding announces in its header: "snappy: corrupt input" when the header
// is malformed, DecodedPayloadTooLarge when it exceeds the ceiling.
base::Result<std::size_t> SnappyDecodedLength(base::ByteView in);
// Decodes `in` into `out`, which must hold SnappyDecodedLength(in) bytes; "snappy: corrupt
// input" when it does not decode.
base::Error SnappyDecode(base::ByteView in, std::span<std::uint8_t> out);

// A brotli stream of `in` at quality 2 with a 2^18-byte window.
base::Result<base::Bytes> BrotliEncode(base::ByteView in);
// Decodes the whole brotli stream `in` into `out`, reusing its storage when it is free and large
// enough (else a pooled buffer); `size_hint` sizes the first allocation (capped by the ceiling). Fails with brotli's reason, on a cut stream, on bytes
// after the stream's end, and with DecodedPayloadTooLarge past the ceiling.
base::Error BrotliDecode(base::ByteView in, std::size_t size_hint, BufferPtr& out);

}  // namespace rpc
