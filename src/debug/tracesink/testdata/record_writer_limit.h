// The record writer program's file size limit: a file system that runs out of room.
#pragma once

#include <cstdint>

namespace debug::tracesink::testdata {

// Keeps this process from writing past `bytes` of any regular file: a write across the limit
// takes the bytes up to it and the next fails with EFBIG, as on a file system that runs out of
// room (RLIMIT_FSIZE, with SIGXFSZ ignored). False when the limit cannot be set; always on
// Windows, which has no such limit for a process.
bool LimitFileSize(std::uint64_t bytes);

}  // namespace debug::tracesink::testdata
