#include "rpc/core/zstd_codec.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "base/format.h"
#include "rpc/core/internal/bounded_output.h"
#include "rpc/core/payload_ceiling.h"

namespace rpc {
namespace {

constexpr std::size_t kMaxIdleDecoderBytes = 16 << 20;
// The defaults of rpc_experimental_zstd_compression_level and _window.
constexpr long long kDefaultLevelOption = 1;
constexpr long long kDefaultWindowOption = 18;

base::Error ZstdError(std::size_t code) { return base::Errorf("zstd: %s", ZSTD_getErrorName(code)); }

// The largest window a frame may ask for: the smallest power of two that holds the ceiling.
int WindowLogLimit(std::size_t ceiling) {
  const ZSTD_bounds b = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
  return std::clamp(static_cast<int>(std::bit_width(ceiling - 1)), b.lowerBound, b.upperBound);
}

// Decodes frames until the input is used up with the last frame complete.
base::Error DecodeFrames(ZSTD_DCtx* ctx, base::ByteView in, internal::BoundedOutput&& output) {
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::size_t ret = 1;  // 0 once the current frame is complete and flushed
  for (;;) {
    if (input.pos == input.size && ret == 0) return {};
    const std::span<std::uint8_t> room = output.Room();
    if (room.empty()) return DecodedPayloadTooLarge();
    ZSTD_outBuffer o{room.data(), room.size(), 0};
    ret = ZSTD_decompressStream(ctx, &o, &input);
    output.Wrote(o.pos);
    if (ZSTD_isError(ret)) return ZstdError(ret);
    if (output.Exceeded()) return DecodedPayloadTooLarge();
    // All input taken, room left over, and the frame still open: it was cut.
    if (input.pos == input.size && o.pos < o.size && ret != 0) {
      return base::Error("zstd: unexpected end of frame");
    }
  }
}

struct ProcessCodecs {
  std::unique_ptr<ZstdEncoder> encoder;
  std::unique_ptr<ZstdDecoder> decoder;
};
ProcessCodecs& Codecs() {
  static ProcessCodecs codecs;
  return codecs;
}
std::once_flag& CodecsOnce() {
  static std::once_flag once;
  return once;
}

}  // namespace

int ZstdLevelOfOption(long long option) {
  if (option <= 2) return 1;
  if (option <= 5) return 3;
  if (option <= 9) return 7;
  return 11;
}

ZstdEncoder::ZstdEncoder(int level, long long window_log) : level_(level), window_log_(window_log) {}

ZstdEncoder::~ZstdEncoder() {
  for (ZSTD_CCtx* ctx : idle_) ZSTD_freeCCtx(ctx);
}

ZSTD_CCtx* ZstdEncoder::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      ZSTD_CCtx* ctx = idle_.back();
      idle_.pop_back();
      return ctx;
    }
  }
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  if (ctx != nullptr) {
    const ZSTD_bounds b = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level_);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog,
                           static_cast<int>(std::clamp<long long>(window_log_, b.lowerBound, b.upperBound)));
  }
  return ctx;
}

void ZstdEncoder::Give(ZSTD_CCtx* ctx) {
  if (ctx == nullptr) return;
  std::lock_guard lock(mu_);
  idle_.push_back(ctx);
}

base::Result<base::Bytes> ZstdEncoder::Encode(base::ByteView in) {
  ZSTD_CCtx* ctx = Take();
  if (ctx == nullptr) return base::Fail(base::Error("zstd: out of memory"));
  base::Bytes out(ZSTD_compressBound(in.size()));
  const std::size_t n = ZSTD_compress2(ctx, out.data(), out.size(), in.data(), in.size());
  Give(ctx);
  if (ZSTD_isError(n)) return base::Fail(ZstdError(n));
  out.resize(n);
  return out;
}

ZstdDecoder::ZstdDecoder() = default;

ZstdDecoder::~ZstdDecoder() {
  for (ZSTD_DCtx* ctx : idle_) ZSTD_freeDCtx(ctx);
}

ZSTD_DCtx* ZstdDecoder::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      ZSTD_DCtx* ctx = idle_.back();
      idle_.pop_back();
      return ctx;
    }
  }
  return ZSTD_createDCtx();
}

void ZstdDecoder::Give(ZSTD_DCtx* ctx) {
  if (ctx == nullptr) return;
  // A context keeps the window buffer of the largest frame it decoded, up to the ceiling; one
  // that grew large is dropped rather than kept idle.
  if (ZSTD_sizeof_DCtx(ctx) > kMaxIdleDecoderBytes) {
    ZSTD_freeDCtx(ctx);
    return;
  }
  std::lock_guard lock(mu_);
  idle_.push_back(ctx);
}

base::Error ZstdDecoder::Decode(base::ByteView in, std::size_t size_hint, BufferPtr& out) {
  ZSTD_DCtx* ctx = Take();
  if (ctx == nullptr) return base::Error("zstd: out of memory");
  const std::size_t ceiling = DecodedPayloadCeiling();
  ZSTD_DCtx_reset(ctx, ZSTD_reset_session_and_parameters);
  ZSTD_DCtx_setParameter(ctx, ZSTD_d_windowLogMax, WindowLogLimit(ceiling));
  base::Error err = DecodeFrames(ctx, in, internal::BoundedOutput(out, size_hint, ceiling));
  Give(ctx);
  return err;
}

void MakeProcessZstdCodecs(long long level_option, long long window_option) {
  std::call_once(CodecsOnce(), [&] {
    Codecs().encoder = std::make_unique<ZstdEncoder>(ZstdLevelOfOption(level_option), window_option);
    Codecs().decoder = std::make_unique<ZstdDecoder>();
  });
}

// Without the runtime's start-up (a library user, a test), the options' defaults.
ZstdEncoder& ProcessZstdEncoder() {
  MakeProcessZstdCodecs(kDefaultLevelOption, kDefaultWindowOption);
  return *Codecs().encoder;
}
ZstdDecoder& ProcessZstdDecoder() {
  MakeProcessZstdCodecs(kDefaultLevelOption, kDefaultWindowOption);
  return *Codecs().decoder;
}

}  // namespace rpc
