#include "cloud/platform/http/body.h"

#include <algorithm>
#include <cstring>

#include "base/eof.h"
#include "cloud/platform/http/errors.h"

namespace cloud::platform::http {

base::Result<std::size_t> StringBody::Read(std::span<std::uint8_t> buf) {
  if (closed_) return base::Fail(kErrClosed);
  if (buf.empty()) return std::size_t{0};
  if (offset_ == data_.size()) return base::Fail(base::kErrEOF);
  std::size_t n = std::min(buf.size(), data_.size() - offset_);
  std::memcpy(buf.data(), data_.data() + offset_, n);
  offset_ += n;
  return n;
}

base::Error StringBody::Close() {
  closed_ = true;
  return base::Error();
}

base::Result<std::string> ReadAll(Body& body, std::size_t limit) {
  std::string out;
  std::uint8_t chunk[16384];
  while (out.size() < limit) {
    std::size_t want = std::min(sizeof chunk, limit - out.size());
    auto n = body.Read(std::span<std::uint8_t>(chunk, want));
    if (!n) {
      // The end is the sentinel itself; one that wraps it is some other failure.
      if (base::Is(n.error(), base::kErrEOF) && !n.error().cause()) return out;
      return base::Fail(n.error());
    }
    out.append(reinterpret_cast<const char*>(chunk), *n);
  }
  return out;
}

}  // namespace cloud::platform::http
