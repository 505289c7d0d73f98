#include "base/gunzip/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "base/format.h"

namespace base::gunzip {

base::Result<std::string> Gunzip(std::string_view stream, std::size_t max_size) {
  if (stream.size() > std::numeric_limits<uInt>::max()) return base::Fail(base::Error("gzip: the stream is too long"));
  z_stream z{};
  // 16 + MAX_WBITS: a gzip wrapper, not a zlib one.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return base::Fail(base::Error("gzip: cannot start the decoder"));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  constexpr std::size_t kStep = 64 * 1024;
  int rc = Z_OK;
  // Room for one byte past the limit tells an over-long stream from one that fills it exactly.
  while (rc == Z_OK && out.size() <= max_size) {
    const std::size_t had = out.size();
    const std::size_t room = std::min(kStep, max_size + 1 - had);
    out.resize(had + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + had);
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(had + room - z.avail_out);
  }
  const std::string reason = z.msg != nullptr ? z.msg : "";
  const std::size_t trailing = z.avail_in;
  inflateEnd(&z);
  if (out.size() > max_size) return base::Fail(base::Errorf("gzip: the data inflates to more than %d bytes", max_size));
  if (rc == Z_STREAM_END) {
    if (trailing != 0) return base::Fail(base::Errorf("gzip: %d bytes follow the end of the stream", trailing));
    return out;
  }
  // With room left for output, Z_BUF_ERROR means the input ran out before the end of the stream.
  if (rc == Z_BUF_ERROR) return base::Fail(base::Error("gzip: the stream is cut short"));
  return base::Fail(base::Errorf("gzip: invalid compressed data: %s", reason.empty() ? "error" : reason));
}

}  // namespace base::gunzip
