/*
 * Turns OpenSSL's error queue into text, aborts on failures that callers cannot handle, and frees
 * OpenSSL objects for their smart pointers.
 */
#include "crypto/internal.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace crypto::internal {

std::string OpenSslErrors() {
  std::string out;
  // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, which ends the
  // loop.
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    const char* reason = ERR_reason_error_string(code);
    // Some codes have no reason text; the formatted code stands in.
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

void BioFree::operator()(BIO* bio) const { BIO_free(bio); }
void PkeyCtxFree::operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
void OpenSslFree::operator()(void* p) const { OPENSSL_free(p); }

}  // namespace crypto::internal
