// LEReader: reads little-endian integers and byte runs from a borrowed byte view, failing with
// base::kErrEOF when no byte of a field is left and base::kErrUnexpectedEOF when only part of
// it is. A failed read consumes nothing.
//
// Borrows the bytes it reads; used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/eof.h"
#include "base/result.h"

namespace attestation::internal {

class LEReader {
 public:
  explicit LEReader(base::ByteView data) : rest_(data) {}

  // The bytes not yet read.
  std::size_t Len() const { return rest_.size(); }

  // The next `n` bytes, borrowed from the input.
  base::Result<base::ByteView> Bytes(std::size_t n) {
    if (n == 0) return base::ByteView();
    if (rest_.empty()) return base::Fail(base::kErrEOF);
    if (rest_.size() < n) return base::Fail(base::kErrUnexpectedEOF);
    base::ByteView out = rest_.first(n);
    rest_ = rest_.subspan(n);
    return out;
  }

  base::Result<std::uint8_t> U8() { return Uint<std::uint8_t>(); }
  base::Result<std::uint16_t> U16() { return Uint<std::uint16_t>(); }
  base::Result<std::uint32_t> U32() { return Uint<std::uint32_t>(); }
  base::Result<std::uint64_t> U64() { return Uint<std::uint64_t>(); }

 private:
  template <class T>
  base::Result<T> Uint() {
    auto bytes = Bytes(sizeof(T));
    if (!bytes) return base::Fail(bytes.error());
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>((*bytes)[i]) << (8 * i));
    return value;
  }

  base::ByteView rest_;
};

}  // namespace attestation::internal
