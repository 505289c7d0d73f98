// Windows limits no process's file sizes (a job object limits memory and time, a disk quota a
// user's whole volume), so the record writer cannot run out of room there: the tests that need
// it are POSIX's.
#include "debug/tracesink/testdata/record_writer_limit.h"

namespace debug::tracesink::testdata {

bool LimitFileSize(std::uint64_t) { return false; }

}  // namespace debug::tracesink::testdata
