/*
 * Computes MACs with OpenSSL's one-shot HMAC call and compares them without stopping at the first
 * differing byte.
 */
#include "crypto/hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/internal.h"

namespace crypto {

base::Bytes Hmac(Hash hash, base::ByteView key, base::ByteView data) {
  base::Bytes out(DigestSize(hash));
  unsigned int len = 0;
  // OpenSSL refuses null pointers even with length 0; give it valid ones.
  static const unsigned char kEmpty = 0;
  const unsigned char* key_ptr = key.empty() ? &kEmpty : key.data();
  const unsigned char* data_ptr = data.empty() ? &kEmpty : data.data();
  // A null result or a length other than DigestSize(hash), 32 for SHA-256, aborts, so callers have
  // no error to handle.
  if (HMAC(EvpMd(hash), key_ptr, static_cast<int>(key.size()), data_ptr, data.size(), out.data(),
           &len) == nullptr ||
      len != out.size()) {
    internal::Fatal("HMAC");
  }
  return out;
}

bool ConstantTimeEqual(base::ByteView a, base::ByteView b) {
  // Unequal lengths return at once; CRYPTO_memcmp needs one common length.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace crypto
