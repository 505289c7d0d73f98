// The chunk walk that finds where a record file's whole chunks end, over arbitrary bytes: the
// walker fed in pieces, and the cut of a file holding the bytes. The first input byte picks the
// mode: bit 0 rewrites every chunk header, in order, to check (its length kept within the bytes
// that follow, its check word and body checksum made to match), so that inputs reach long walks
// of whole chunks; the other bits, plus one, are the size of the pieces fed. Both must end where
// a plain reading of the whole input ends: at the first header, length or body that does not
// check, and the cut file must be exactly that long, unless a whole chunk that checks begins
// anywhere after that end: then the cut fails and the file keeps every byte.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/os/file.h"
#include "rpc/observability/records/recordio/whole_chunks.h"
#include "rpc/observability/records/recordiointernal/chunk_walker.h"
#include "rpc/observability/records/recordiointernal/header.h"

namespace {

namespace internal = rpc::observability::records::recordiointernal;
using internal::kHeaderSize;

std::span<const std::uint8_t, kHeaderSize> HeaderAt(base::ByteView in, std::size_t at) {
  return std::span<const std::uint8_t, kHeaderSize>(in.data() + at, kHeaderSize);
}

void MakeChunksCheck(base::Bytes& in) {
  for (std::size_t at = 0; in.size() - at >= kHeaderSize;) {
    std::uint32_t word0 = 0;
    for (std::size_t i = 0; i < 4; ++i) word0 |= std::uint32_t{in[at + i]} << (8 * i);
    const std::size_t room = in.size() - at - kHeaderSize;
    const std::size_t length = (word0 >> 2) % (room + 1);
    const base::ByteView body(in.data() + at + kHeaderSize, length);
    internal::encodeHeader(std::span(in).subspan(at, kHeaderSize), static_cast<internal::ChunkType>(word0 & 3), length,
                           internal::bodyChecksum(body));
    at += kHeaderSize + length;
  }
}

// Where the chunks that check end, read from the whole input at once.
std::size_t WholeChunkEnd(base::ByteView in) {
  std::size_t at = 0;
  while (in.size() - at >= kHeaderSize) {
    const auto header = internal::decodeHeader(HeaderAt(in, at));
    if (!header || header->length > in.size() - at - kHeaderSize) break;
    if (internal::bodyChecksum(in.subspan(at + kHeaderSize, header->length)) != header->checksum) break;
    at += kHeaderSize + header->length;
  }
  return at;
}

// Whether a whole chunk that checks begins anywhere after `from`.
bool WholeChunkAfter(base::ByteView in, std::size_t from) {
  for (std::size_t at = from + 1; at < in.size() && in.size() - at >= kHeaderSize; ++at) {
    const auto header = internal::decodeHeader(HeaderAt(in, at));
    if (!header || header->length > in.size() - at - kHeaderSize) continue;
    if (internal::bodyChecksum(in.subspan(at + kHeaderSize, header->length)) == header->checksum) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  base::Bytes in(data + 1, data + size);
  if ((mode & 1) != 0) MakeChunksCheck(in);
  const std::size_t want = WholeChunkEnd(in);
  if ((mode & 1) != 0 && in.size() - want >= kHeaderSize) std::abort();  // every rewritten chunk checks

  const std::size_t piece = (mode >> 1) + 1u;
  internal::ChunkWalker walker;
  bool walking = true;
  for (std::size_t at = 0; at < in.size() && walking; at += piece) {
    walking = walker.Feed(base::ByteView(in).subspan(at, std::min(piece, in.size() - at)));
  }
  if (walker.WholeBytes() != want) std::abort();
  // The walk ends early only at a whole header that does not check, or a whole body that does not.
  if (!walking && in.size() - want < kHeaderSize) std::abort();

  const int fd = ::memfd_create("record_chunks_fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (::write(fd, in.data(), in.size()) != static_cast<ssize_t>(in.size())) std::abort();
  base::os::OpenOptions rw;
  rw.access = base::os::OpenOptions::Access::kReadWrite;
  const auto file = base::os::File::Open("/proc/self/fd/" + std::to_string(fd), rw);  // the same memory file
  if (!file) std::abort();
  const auto cut = rpc::observability::records::recordio::CutToWholeChunks(*file, static_cast<std::int64_t>(in.size()));
  if (want < in.size() && WholeChunkAfter(in, want)) {
    if (cut || ::lseek(fd, 0, SEEK_END) != static_cast<off_t>(in.size())) std::abort();
  } else if (!cut || *cut != static_cast<std::int64_t>(want) || ::lseek(fd, 0, SEEK_END) != *cut) {
    std::abort();
  }
  ::close(fd);
  return 0;
}
