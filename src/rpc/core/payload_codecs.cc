/*
 * Turns payload bytes into snappy blocks or brotli streams and back, holding what a peer sends to
 * the process-wide ceiling. Snappy decoding takes two calls: SnappyDecodedLength checks the
 * announced length, the caller allocates that much, and SnappyDecode fills it. BrotliDecode has no
 * announced length to check, so it grows its output through BoundedOutput and tests the ceiling as
 * bytes appear.
 */
#include "rpc/core/payload_codecs.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <snappy-c.h>

#include <memory>

#include "base/format.h"
#include "rpc/core/internal/bounded_output.h"

namespace rpc {
namespace {

constexpr base::Sentinel kErrSnappyCorrupt{"snappy: corrupt input"};

const char* AsChars(base::ByteView b) { return reinterpret_cast<const char*>(b.data()); }

}  // namespace

std::size_t SnappyMaxEncodedLength(std::size_t n) { return 32 + n + n / 6; }

std::size_t SnappyEncode(base::ByteView in, std::uint8_t* out) {
  // Goes in as the room in `out` and comes back as the bytes written.
  std::size_t length = SnappyMaxEncodedLength(in.size());
  // Fails only when the room is short of the bound, which the caller provides.
  snappy_compress(AsChars(in), in.size(), reinterpret_cast<char*>(out), &length);
  return length;
}

base::Result<std::size_t> SnappyDecodedLength(base::ByteView in) {
  std::size_t length = 0;
  if (snappy_uncompressed_length(AsChars(in), in.size(), &length) != SNAPPY_OK) {
    return base::Fail(kErrSnappyCorrupt);
  }
  // Must precede the caller's allocation: a five-byte header can announce 4 GiB - 1.
  if (length > DecodedPayloadCeiling()) return base::Fail(DecodedPayloadTooLarge());
  return length;
}

base::Error SnappyDecode(base::ByteView in, std::span<std::uint8_t> out) {
  // Tells snappy the room in `out`; a buffer shorter than the announced length also ends as
  // corrupt input.
  std::size_t length = out.size();
  if (snappy_uncompress(AsChars(in), in.size(), reinterpret_cast<char*>(out.data()), &length) != SNAPPY_OK) {
    return kErrSnappyCorrupt;
  }
  return {};
}

base::Result<base::Bytes> BrotliEncode(base::ByteView in) {
  const std::size_t bound = BrotliEncoderMaxCompressedSize(in.size());
  // Brotli gives a bound of 0 when the size computation would overflow.
  if (bound == 0) return base::Fail(base::Error("brotli: payload too large to encode"));
  base::Bytes out(bound);
  std::size_t length = bound;
  if (!BrotliEncoderCompress(2, 18, BROTLI_MODE_GENERIC, in.size(), in.data(), &length, out.data())) {
    return base::Fail(base::Error("brotli: encoding failed"));
  }
  out.resize(length);
  return out;
}

base::Error BrotliDecode(base::ByteView in, std::size_t size_hint, BufferPtr& out) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (state == nullptr) return base::Error("brotli: out of memory");
  internal::BoundedOutput output(out, size_hint, DecodedPayloadCeiling());
  const std::uint8_t* next_in = in.data();
  std::size_t avail_in = in.size();
  for (;;) {
    const std::span<std::uint8_t> room = output.Room();
    // With no room, brotli would keep asking for more output and the loop would not advance.
    if (room.empty()) return DecodedPayloadTooLarge();
    std::uint8_t* next_out = room.data();
    std::size_t avail_out = room.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The drop in avail_out is what this turn produced. It is recorded before the result is looked
    // at, so a stream that finishes past the ceiling fails instead of succeeding.
    output.Wrote(room.size() - avail_out);
    if (output.Exceeded()) return DecodedPayloadTooLarge();
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return base::Error("brotli: bytes after the end of the stream");
        return {};
      // The state, next_in and avail_in carry over, so the next turn resumes where this one
      // stopped.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // The whole input was offered from the first turn, so wanting more means the stream was cut.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return base::Error("brotli: unexpected end of stream");
      case BROTLI_DECODER_RESULT_ERROR:
        return base::Errorf("brotli: %s", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

}  // namespace rpc
