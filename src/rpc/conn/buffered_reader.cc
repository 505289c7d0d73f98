#include "rpc/conn/buffered_reader.h"

#include <algorithm>
#include <cstring>

#include "base/eof.h"

namespace rpc {

base::Result<std::size_t> BufferedReader::Read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  if (start_ == end_) {
    start_ = end_ = 0;
    // A read at least as large as the buffer goes straight to the caller.
    if (buf.size() >= kSize) {
      auto r = socket_.Read(buf);
      if (r.n > 0) return r.n;
      if (r.err) return std::unexpected(r.err);
      return std::unexpected(base::Error(base::kErrEOF));
    }
    auto r = socket_.Read(buf_);
    if (r.n == 0) {
      if (r.err) return std::unexpected(r.err);
      return std::unexpected(base::Error(base::kErrEOF));
    }
    end_ = r.n;
  }
  const std::size_t n = std::min(buf.size(), end_ - start_);
  std::memcpy(buf.data(), buf_.data() + start_, n);
  start_ += n;
  return n;
}

}  // namespace rpc
