#include "rpc/observability/records/recordio/whole_chunks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "rpc/observability/records/recordiointernal/chunk_walker.h"

namespace rpc::observability::records::recordio {
namespace {

// The file is read in pieces of this size, whatever its chunks' lengths.
constexpr std::int64_t kReadPiece = 64 * 1024;

}  // namespace

base::Result<std::int64_t> CutToWholeChunks(int fd, std::int64_t size) {
  recordiointernal::ChunkWalker walker;
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, kReadPiece)));
  for (std::int64_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kReadPiece, size - at));
    const ssize_t n = ::pread(fd, piece.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::MakeSystemError(errno));
    if (n == 0) break;  // the file is shorter than the caller found it
    at += n;
    if (!walker.Feed(base::ByteView(piece.data(), static_cast<std::size_t>(n)))) break;
  }
  const auto end = static_cast<std::int64_t>(walker.WholeBytes());
  if (end < size && ::ftruncate(fd, static_cast<off_t>(end)) != 0) return base::Fail(base::MakeSystemError(errno));
  return end;
}

}  // namespace rpc::observability::records::recordio
