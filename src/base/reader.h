// Reader: a source of bytes read in order, the common shape of media, bodies and random sources
// that a consumer takes without knowing where the bytes come from.
//
// A Reader is read by one thread at a time unless its implementation says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace base {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes and returns how many: at least one unless `buf` is empty. The
  // end of the data is base::kErrEOF itself (base/eof.h); anything else is the source's error.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
};

}  // namespace base
