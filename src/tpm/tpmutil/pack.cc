/*
 * Encodes and decodes the two shapes that carry their own size: a byte string behind a 16-bit
 * length, and a handle list behind a 16-bit count.
 */
#include "tpm/tpmutil/pack.h"

namespace tpm::tpmutil {

base::Error U16Bytes::TPMMarshal(Writer& w) const {
  if (size() > 0xFFFF) {
    return base::Errorf("U16Bytes of %d bytes is longer than 65535", size());
  }
  internal::WriteScalar(w, static_cast<std::uint16_t>(size()));
  w.insert(w.end(), begin(), end());
  return {};
}

base::Error U16Bytes::TPMUnmarshal(Reader& r) {
  std::uint16_t n = 0;
  if (base::Error err = internal::ReadScalar(r, n)) return err;
  auto bytes = r.Take(n);
  if (!bytes) return bytes.error();
  assign(bytes->begin(), bytes->end());
  return {};
}

namespace internal {

base::Error UnmarshalHandleList(Reader& r, std::vector<Handle>& out) {
  std::uint16_t count = 0;
  if (base::Error err = ReadScalar(r, count)) return err;
  // Taking the bytes before assign bounds the allocation by the data present: a count of 65535
  // needs 262140 bytes, or the read fails with `out` unchanged.
  auto bytes = r.Take(std::size_t{count} * 4);
  if (!bytes) return bytes.error();
  out.assign(count, Handle{});
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes->data() + 4 * i;
    out[i] = static_cast<Handle>(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                 std::uint32_t{p[2]} << 8 | p[3]);
  }
  return {};
}

}  // namespace internal
}  // namespace tpm::tpmutil
