// Record files that a crash or a failed write may have left ending in part of a chunk: the end
// of their whole chunks, found from the file itself, and the rest cut away, so that a writer that
// appends to such a file appends behind whole chunks and a reader that walks the chunks by their
// lengths reaches every record after them.
//
// Pure function; any thread, as long as the caller keeps other writers of the file away.
#pragma once

#include <cstdint>

#include "base/os/file.h"
#include "base/result.h"

namespace rpc::observability::records::recordio {

// Cuts the record file `file` (open for reading and writing) back to the end of the last of the
// whole, checking chunks it begins with (recordiointernal::ChunkWalker), and gives that end.
// `size` is the file's size as the caller found it: no more than that is read, the reading stops
// at the first chunk that does not check, and what lies after it up to `size` is cut. A file of
// whole chunks is left as it is. The file offset does not move.
// Damage that whole chunks follow is no torn end (a writer once appended behind a torn chunk, or
// the file was damaged in its middle): cutting there would lose those chunks, so such a file is
// left as it is and the call fails.
base::Result<std::int64_t> CutToWholeChunks(const base::os::File& file, std::int64_t size);

}  // namespace rpc::observability::records::recordio
