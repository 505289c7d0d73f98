// A fuzz input read as a sequence of fields, for targets that need several inputs at once:
// a byte, or a chunk (a 16-bit little-endian length, then that many bytes, cut short at the
// input's end). Reading past the end gives zeros and empty chunks, so every input is valid.
//
// fuzz/make_seeds.py writes seeds in this framing; Frame writes it here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ == size_; }

  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

  base::ByteView Chunk() {
    std::size_t n = Byte();
    n |= std::size_t{Byte()} << 8;
    n = std::min(n, size_ - at_);
    base::ByteView out(data_ + at_, n);
    at_ += n;
    return out;
  }

  base::Bytes ChunkBytes() {
    base::ByteView v = Chunk();
    return base::Bytes(v.begin(), v.end());
  }

  std::string_view ChunkText() {
    base::ByteView v = Chunk();
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
  }

  // What is left, consumed.
  base::ByteView Rest() {
    base::ByteView out(data_ + at_, size_ - at_);
    at_ = size_;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Appends the framing of one chunk to `out`.
inline void Frame(std::string& out, std::string_view chunk) {
  const std::size_t n = std::min<std::size_t>(chunk.size(), 0xffff);
  out += static_cast<char>(n & 0xff);
  out += static_cast<char>(n >> 8);
  out.append(chunk.substr(0, n));
}

}  // namespace fuzz
