#include "crypto/rsa_oaep_decrypt.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "base/format.h"
#include "crypto/internal.h"
#include "crypto/wipe.h"

namespace crypto {

base::Result<base::Bytes> RsaOaepDecrypt(const PrivateKey& key, Hash hash, base::ByteView ciphertext) {
  if (key.type() != KeyType::kRsa) return base::Fail(base::Error("crypto: rsa-oaep: not an RSA key"));
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), &EVP_PKEY_CTX_free);
  if (!ctx) internal::Fatal("EVP_PKEY_CTX_new_from_pkey");
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EvpMd(hash)) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EvpMd(hash)) != 1) {
    return base::Fail(base::Errorf("crypto: rsa-oaep: %s", internal::OpenSslErrors()));
  }
  std::size_t out_len = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &out_len, ciphertext.data(), ciphertext.size()) != 1) {
    internal::OpenSslErrors();  // empties the queue
    return base::Fail(base::Error("crypto: rsa-oaep: decryption error"));
  }
  base::Bytes out(out_len);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &out_len, ciphertext.data(), ciphertext.size()) != 1) {
    internal::OpenSslErrors();
    Wipe(out);
    return base::Fail(base::Error("crypto: rsa-oaep: decryption error"));
  }
  // Shrinking keeps the capacity; wipe the tail that held scratch bytes.
  Wipe(std::span(out).subspan(out_len));
  out.resize(out_len);
  return out;
}

}  // namespace crypto
