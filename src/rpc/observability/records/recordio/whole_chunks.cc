#include "rpc/observability/records/recordio/whole_chunks.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/format.h"
#include "rpc/observability/records/recordiointernal/chunk_walker.h"
#include "rpc/observability/records/recordiointernal/header.h"

namespace rpc::observability::records::recordio {
namespace {

// The file is read in pieces of this size, whatever its chunks' lengths.
constexpr std::int64_t kReadPiece = 64 * 1024;

// Feeds `walker` the bytes of the file at [from, to) in pieces, until it ends; gives the end of
// the bytes it took (short of `to` when the file is shorter).
base::Result<std::int64_t> Walk(const base::os::File& file, std::int64_t from, std::int64_t to,
                                recordiointernal::ChunkWalker& walker) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::clamp<std::int64_t>(to - from, 0, kReadPiece)));
  std::int64_t at = from;
  while (at < to) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kReadPiece, to - at));
    const base::Result<std::size_t> n = file.ReadAt(piece.data(), want, static_cast<std::uint64_t>(at));
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;  // the file is shorter than the caller found it
    at += static_cast<std::int64_t>(*n);
    if (!walker.Feed(base::ByteView(piece.data(), *n))) break;
  }
  return at;
}

// Whether a whole chunk that checks begins at `at` and ends by `size`.
base::Result<bool> WholeChunkAt(const base::os::File& file, std::int64_t at, std::int64_t size, const recordiointernal::ChunkHeader& header) {
  const std::int64_t end = at + static_cast<std::int64_t>(recordiointernal::kHeaderSize) + header.length;
  if (end > size) return false;
  recordiointernal::ChunkWalker walker;
  if (auto walked = Walk(file, at, end, walker); !walked) return base::Fail(walked.error());
  return static_cast<std::int64_t>(walker.WholeBytes()) == end - at;
}

// Whether a whole chunk that checks begins anywhere after `from`, up to `size`: the header's
// check word is tried at every offset, and a header that checks has its body checked as well.
base::Result<bool> WholeChunkAfter(const base::os::File& file, std::int64_t from, std::int64_t size) {
  constexpr auto kHeader = static_cast<std::int64_t>(recordiointernal::kHeaderSize);
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(kReadPiece + kHeader - 1));
  for (std::int64_t at = from + 1; at + kHeader <= size;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kReadPiece + kHeader - 1, size - at));
    const base::Result<std::size_t> got = file.ReadAt(piece.data(), want, static_cast<std::uint64_t>(at));
    if (!got) return base::Fail(got.error());
    const auto n = static_cast<std::int64_t>(*got);
    if (n < kHeader) break;
    for (std::int64_t i = 0; i + kHeader <= n; ++i) {
      const auto header = recordiointernal::decodeHeader(
          std::span<const std::uint8_t, recordiointernal::kHeaderSize>(piece.data() + i, recordiointernal::kHeaderSize));
      if (!header) continue;
      auto whole = WholeChunkAt(file, at + i, size, *header);
      if (!whole || *whole) return whole;
    }
    at += n - kHeader + 1;  // the last kHeader - 1 bytes start the next piece
  }
  return false;
}

}  // namespace

base::Result<std::int64_t> CutToWholeChunks(const base::os::File& file, std::int64_t size) {
  recordiointernal::ChunkWalker walker;
  if (auto walked = Walk(file, 0, size, walker); !walked) return base::Fail(walked.error());
  const auto end = static_cast<std::int64_t>(walker.WholeBytes());
  if (end >= size) return end;
  const auto after = WholeChunkAfter(file, end, size);
  if (!after) return base::Fail(after.error());
  if (*after) {
    return base::Fail(base::Errorf("whole chunks follow the damage at offset %d; the file is left as it is", end));
  }
  if (base::Error err = file.Truncate(static_cast<std::uint64_t>(end))) return base::Fail(std::move(err));
  return end;
}

}  // namespace rpc::observability::records::recordio
