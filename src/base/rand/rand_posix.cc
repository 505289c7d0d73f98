/*
 * Fills the buffer by calling getrandom until no byte is left, since one call may return fewer
 * bytes than asked.
 */
#include <sys/random.h>

#include <cerrno>

#include "base/format.h"
#include "base/rand/rand.h"

namespace base::rand {

Error SystemBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal interrupted the call before any byte arrived: ask again with `done` unchanged.
      if (errno == EINTR) continue;
      return Errorf("getrandom: %w", MakeSystemError(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return Error();
}

}  // namespace base::rand
