// Fills the buffer from the system's preferred generator in pieces, because a request's length is
// a 32-bit ULONG.
#define WIN32_LEAN_AND_MEAN 1
// Without this, windows.h defines `min` as a macro, which breaks the std::min below.
#define NOMINMAX 1
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>

#include "base/format.h"
#include "base/rand/rand.h"

namespace base::rand {

Error SystemBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // At most 1 GiB a call: a 2.5 GiB span takes three.
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, ULONG{1} << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) return Errorf("BCryptGenRandom: status 0x%x", static_cast<std::uint32_t>(status));
    done += n;
  }
  return Error();
}

}  // namespace base::rand
