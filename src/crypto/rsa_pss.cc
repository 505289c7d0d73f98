#include "crypto/rsa_pss.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "base/format.h"
#include "crypto/digest.h"
#include "crypto/internal.h"

namespace crypto {
namespace {


base::Error PssError(std::string_view reason) { return base::Errorf("crypto: rsa-pss: %s", reason); }

// Sets PSS padding, SHA-256 for the message and MGF1, and the 32-byte salt on an initialised
// sign or verify context.
bool SetPssParameters(EVP_PKEY_CTX* ctx) {
  const EVP_MD* sha256 = EvpMd(Hash::kSha256);
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx, sha256) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, sha256) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(kPssSaltLength)) == 1;
}

}  // namespace

base::Error VerifyPssSha256(const PublicKey& key, base::ByteView digest, base::ByteView signature) {
  if (key.type() != KeyType::kRsa) return PssError("key is not an RSA key");
  if (digest.size() != DigestSize(Hash::kSha256)) {
    return PssError(base::Sprintf("digest is %d bytes, not a SHA-256 digest", digest.size()));
  }
  const auto modulus_bytes = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  if (signature.size() != modulus_bytes) {
    return PssError(base::Sprintf("signature is %d bytes, the modulus %d", signature.size(), modulus_bytes));
  }
  internal::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || !SetPssParameters(ctx.get())) {
    internal::Fatal("setting up rsa-pss verification");
  }
  const int ok = EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size());
  internal::OpenSslErrors();
  if (ok != 1) return PssError("verification error");
  return {};
}

base::Result<base::Bytes> SignPssSha256(const PrivateKey& key, base::ByteView digest) {
  if (key.type() != KeyType::kRsa) return base::Fail(PssError("key is not an RSA key"));
  if (digest.size() != DigestSize(Hash::kSha256)) return base::Fail(PssError("digest is not a SHA-256 digest"));
  internal::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || !SetPssParameters(ctx.get())) {
    internal::Fatal("setting up rsa-pss signing");
  }
  std::size_t len = 0;
  if (EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1) internal::Fatal("EVP_PKEY_sign");
  base::Bytes sig(len);
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) != 1) {
    return base::Fail(PssError(internal::OpenSslErrors()));
  }
  sig.resize(len);
  return sig;
}

}  // namespace crypto
