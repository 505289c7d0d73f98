/*
 * Caps the size of the files this process may write by lowering its soft RLIMIT_FSIZE.
 */
#include <sys/resource.h>

#include <csignal>

#include "debug/tracesink/testdata/record_writer_limit.h"

namespace debug::tracesink::testdata {

bool LimitFileSize(std::uint64_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) limit.rlim_cur = static_cast<rlim_t>(bytes);
  // SIGXFSZ must be ignored, as its default action would end the process instead of letting the
  // write fail.
  return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace debug::tracesink::testdata
