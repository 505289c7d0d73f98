/*
 * Both directions switch on a frame's payload format number. The sending side encodes everything
 * past the header room and leaves the result behind those same header bytes, in the old frame
 * buffer or a new one. The receiving side decodes m.pay into m.zbuf and then points m.pay at the
 * result, so the view depends on zbuf staying in place. Decoding errors return before m.pay is
 * moved.
 */
#include "rpc/wire/payload_compression.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "rpc/core/payload_ceiling.h"
#include "rpc/core/payload_codecs.h"
#include "rpc/core/zstd_codec.h"
#include "rpc/observability/util/pletzo/pletzo.h"

namespace rpc {
namespace {

namespace pletzo = observability::util::pletzo;

// Writes `encoded` at `offset` of `frame`, growing it when needed; the bytes before stay.
void PutAt(BufferPtr& frame, std::size_t offset, base::ByteView encoded) {
  // Cutting to `offset` first drops the old payload, so only the header room has to survive a
  // growth. `encoded` must not point into `frame`.
  frame->resize(offset);
  bufresize(frame, offset + encoded.size());
  std::memcpy(frame->data() + offset, encoded.data(), encoded.size());
}

// Makes m.zbuf hold n bytes, replacing it by a pooled buffer when it is null, shared or too small.
void SizeZbuf(message& m, std::size_t n) {
  // A shared buffer is given up even when large enough, since writing into it would change bytes
  // another holder can still see.
  if (m.zbuf == nullptr || m.zbuf.use_count() > 1 || m.zbuf->capacity() < n) {
    buffree(m.zbuf);
    m.zbuf = bufalloc(n);
  }
  m.zbuf->resize(n);
}

}  // namespace

base::Error compressPayload(const base::ContextPtr& /*ctx*/, std::int32_t format, BufferPtr& frame,
                            std::size_t offset) {
  const base::ByteView payload = frame->view().subspan(offset);
  switch (format) {
    case 1: {
      // Straight into a buffer of the worst-case size, so the payload is copied only once.
      BufferPtr out = bufalloc(offset + SnappyMaxEncodedLength(payload.size()));
      if (offset > 0) std::memcpy(out->data(), frame->data(), offset);
      out->resize(offset + SnappyEncode(payload, out->data() + offset));
      // `payload` is a view into the old frame, so that buffer can go only after encoding. With
      // offset 16 and 100 bytes encoding to 60, `out` ends at 76.
      buffree(frame);
      frame = std::move(out);
      return {};
    }
    case 2:
      return base::Error("Pletzo compression format is not supported");
    case 3: {
      base::Result<base::Bytes> encoded = BrotliEncode(payload);
      if (!encoded) return encoded.error();
      PutAt(frame, offset, *encoded);
      return {};
    }
    case 4: {
      base::Result<base::Bytes> encoded = ProcessZstdEncoder().Encode(payload);
      if (!encoded) return encoded.error();
      PutAt(frame, offset, *encoded);
      return {};
    }
    default:
      return {};
  }
}

base::Error decompressPayload(std::int32_t format, message& m, std::int64_t uncompressedSize) {
  if (format == 0) return {};
  // The header's size only sizes the output, within the ceiling.
  const std::size_t ceiling = DecodedPayloadCeiling();
  // A negative size becomes 0 and one above the ceiling becomes the ceiling.
  const std::size_t size = static_cast<std::size_t>(std::clamp<std::int64_t>(
      uncompressedSize, 0, static_cast<std::int64_t>(ceiling)));
  switch (format) {
    case 1: {
      const base::Result<std::size_t> n = SnappyDecodedLength(m.pay);
      if (!n) return n.error();
      SizeZbuf(m, *n);
      if (base::Error err = SnappyDecode(m.pay, m.zbuf->span())) return err;
      m.pay = m.zbuf->view();
      return {};
    }
    case 2: {
      const base::Result<std::size_t> declared = pletzo::UncompressedLength(m.pay);
      if (!declared) return declared.error();
      if (*declared > ceiling) return DecodedPayloadTooLarge();
      SizeZbuf(m, size);
      const pletzo::DecompressResult r = pletzo::Decompress(m.zbuf->span(), m.pay);
      if (r.err) return r.err;
      // The view covers only what was written: 4000 bytes decoded into a 4096-byte zbuf give a
      // 4000-byte payload.
      m.pay = m.zbuf->view().first(r.written);
      return {};
    }
    case 3: {
      if (base::Error err = BrotliDecode(m.pay, size, m.zbuf)) return err;
      m.pay = m.zbuf->view();
      return {};
    }
    case 4: {
      if (base::Error err = ProcessZstdDecoder().Decode(m.pay, size, m.zbuf)) return err;
      m.pay = m.zbuf->view();
      return {};
    }
    default:
      return base::Errorf("rpc: unknown compression format %v", format);
  }
}

}  // namespace rpc
