#include "crypto/internal.h"

#include <openssl/err.h>

#include <cstdio>
#include <cstdlib>

namespace crypto::internal {

std::string OpenSslErrors() {
  std::string out;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    const char* reason = ERR_reason_error_string(code);
    out += reason ? reason : buf;
  }
  return out.empty() ? "unknown error" : out;
}

void Fatal(std::string_view what) {
  std::string errors = OpenSslErrors();
  std::fprintf(stderr, "crypto: %.*s failed: %s\n", static_cast<int>(what.size()), what.data(),
               errors.c_str());
  std::abort();
}

}  // namespace crypto::internal
