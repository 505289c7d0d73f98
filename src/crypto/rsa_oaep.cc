#include "crypto/rsa_oaep.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "base/format.h"
#include "crypto/internal.h"

namespace crypto {

base::Result<base::Bytes> RsaOaepEncrypt(const PublicKey& key, Hash hash, base::ByteView label,
                                         base::ByteView plaintext) {
  if (key.type() != KeyType::kRsa) return base::Fail(base::Error("crypto: rsa-oaep: not an RSA key"));
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), &EVP_PKEY_CTX_free);
  if (!ctx) internal::Fatal("EVP_PKEY_CTX_new_from_pkey");
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EvpMd(hash)) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EvpMd(hash)) != 1) {
    return base::Fail(base::Errorf("crypto: rsa-oaep: %s", internal::OpenSslErrors()));
  }
  if (!label.empty()) {
    // OpenSSL takes ownership of the label buffer.
    auto* copy = static_cast<unsigned char*>(OPENSSL_memdup(label.data(), label.size()));
    if (copy == nullptr) internal::Fatal("OPENSSL_memdup");
    if (EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), copy, static_cast<int>(label.size())) != 1) {
      OPENSSL_free(copy);
      return base::Fail(base::Errorf("crypto: rsa-oaep: %s", internal::OpenSslErrors()));
    }
  }
  std::size_t out_len = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &out_len, plaintext.data(), plaintext.size()) != 1) {
    return base::Fail(base::Errorf("crypto: rsa-oaep: %s", internal::OpenSslErrors()));
  }
  base::Bytes out(out_len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &out_len, plaintext.data(), plaintext.size()) != 1) {
    return base::Fail(base::Errorf("crypto: rsa-oaep: %s", internal::OpenSslErrors()));
  }
  out.resize(out_len);
  return out;
}

}  // namespace crypto
