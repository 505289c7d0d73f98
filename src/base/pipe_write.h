// Writing to a pipe whose reader may already be gone.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace base {

// write(2) that reports a closed reader as EPIPE instead of letting SIGPIPE end the process:
// the signal is blocked in the calling thread for the call, and a SIGPIPE the call raised is
// taken back. Retries on EINTR; otherwise returns what write(2) returns, with errno kept.
// (Windows has no SIGPIPE: there it is the C run-time's write, at most 2 GiB at a time.)
ssize_t WriteNoSigpipe(int fd, const void* data, std::size_t size);

}  // namespace base
