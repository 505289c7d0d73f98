// The byte codecs behind the compressed payload formats of the in-house RPC wire: snappy's raw
// block format, brotli streams and zstd frames (zstd_codec.h), and the ceiling that bounds what
// one received payload may decode to.
//
// A peer's payload can announce or unfold into far more than it carries, so every decoder here
// checks a declared length against the ceiling before allocating, and grows its output only as
// bytes decode, failing once they pass the ceiling. The functions keep no state between calls and
// are safe from any thread; the ceiling is process-wide.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace rpc {

// The most bytes one decoded payload may take: 256 MiB unless a test changed it.
std::size_t DecodedPayloadCeiling();
// For tests: sets the ceiling, cut to 2^31-1; 0 restores the default.
void SetDecodedPayloadCeilingForTest(std::size_t bytes);
// The UNREACHABLE status of the RPC space "rpc: decompressed payload exceeds %d bytes" with the
// ceiling in force.
base::Error DecodedPayloadTooLarge();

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
// Decodes the whole brotli stream `in` into `out`, whose storage it reuses; `size_hint` sizes the
// first allocation (capped by the ceiling). Fails with brotli's reason, on a cut stream, on bytes
// after the stream's end, and with DecodedPayloadTooLarge past the ceiling.
base::Error BrotliDecode(base::ByteView in, std::size_t size_hint, base::Bytes& out);

}  // namespace rpc
