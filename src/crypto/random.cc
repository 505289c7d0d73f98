#include "crypto/random.h"

#include <openssl/rand.h>

#include <climits>

#include "base/format.h"
#include "crypto/internal.h"

namespace crypto {

base::Result<base::Bytes> RandomBytes(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) {
    return base::Fail(base::Errorf("crypto: cannot draw %d random bytes at once", n));
  }
  base::Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    return base::Fail(base::Errorf("crypto: random bytes: %s", internal::OpenSslErrors()));
  }
  return out;
}

}  // namespace crypto
