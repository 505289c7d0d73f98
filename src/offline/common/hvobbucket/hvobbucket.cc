#include "offline/common/hvobbucket/hvobbucket.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "base/io.h"
#include "base/format.h"

namespace offline::common::hvobbucket {
namespace {

// Reads to the end of `reader`, refusing to hold more than `max_bytes`.
base::Error ReadAll(cloud::storage::Reader& reader, std::size_t max_bytes, base::Bytes& out) {
  std::array<std::uint8_t, 4096> buf;
  int empty_reads = 0;
  for (;;) {
    // One byte beyond the cap tells a too-long object from one of exactly the cap.
    const std::size_t room = max_bytes + 1 - out.size();
    auto n = reader.Read(std::span(buf).first(std::min(room, buf.size())));
    if (!n) return base::Is(n.error(), base::kErrEOF) ? base::Error() : n.error();
    // A reader that keeps returning nothing would otherwise hold the flow until its deadline.
    if (*n == 0 && ++empty_reads >= 100) return base::kErrNoProgress;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    if (out.size() > max_bytes) return base::Errorf("object is larger than %d bytes", max_bytes);
  }
}

}  // namespace

base::Result<base::Bytes> ObjectContent(const base::ContextPtr& ctx, cloud::storage::BucketHandle& bucket,
                                        const std::string& name, std::size_t max_bytes) {
  auto reader = bucket.Object(name)->NewRangeReader(ctx, 0, -1);
  if (!reader) return base::Fail(base::Errorf("unable to get the reader for the object %v : %w", name, reader.error()));
  base::Bytes out;
  base::Error err = ReadAll(**reader, max_bytes, out);
  // Every byte wanted is read by now, so a failing close loses nothing.
  std::ignore = (*reader)->Close();
  if (err) return base::Fail(base::Errorf("error occurred while reading from object : %w", err));
  return out;
}

}  // namespace offline::common::hvobbucket
