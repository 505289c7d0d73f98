/*
 * Derives an ECDH secret through OpenSSL's EVP_PKEY_derive, returning key problems as errors and
 * aborting when no context can be made.
 */
#include "crypto/ecdh.h"

#include <openssl/evp.h>

#include <memory>

#include "base/format.h"
#include "crypto/internal.h"

namespace crypto {

base::Result<base::Bytes> EcdhSharedSecret(const PrivateKey& mine, const PublicKey& peer) {
  if (mine.type() != KeyType::kEc || peer.type() != KeyType::kEc) {
    return base::Fail(base::Error("crypto: ecdh: not an EC key"));
  }
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr), &EVP_PKEY_CTX_free);
  if (!ctx) internal::Fatal("EVP_PKEY_CTX_new_from_pkey");
  std::size_t len = 0;
  // Setting the peer is the step that refuses a key on another curve. The derive call with a null
  // buffer only asks for the length, 32 for P-256.
  if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) {
    return base::Fail(base::Errorf("crypto: ecdh: %s", internal::OpenSslErrors()));
  }
  base::Bytes out(len);
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) {
    return base::Fail(base::Errorf("crypto: ecdh: %s", internal::OpenSslErrors()));
  }
  // The second call sets len to the bytes written.
  out.resize(len);
  return out;
}

}  // namespace crypto
