#include "crypto/signature.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "base/format.h"
#include "crypto/internal.h"

namespace crypto {
namespace {

struct SigFree {
  void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
using SigPtr = std::unique_ptr<ECDSA_SIG, SigFree>;

enum class Padding { kPkcs1v15, kPss };

base::Error OpenSslError(std::string_view what) {
  return base::Errorf("crypto: %s: %s", what, internal::OpenSslErrors());
}

internal::PkeyCtxPtr NewCtx(evp_pkey_st* key) {
  internal::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) internal::Fatal("EVP_PKEY_CTX_new");
  return ctx;
}

// Sets the RSA padding and the digest on a signing or verifying context.
base::Error SetRsaParams(EVP_PKEY_CTX* ctx, Hash hash, Padding padding) {
  int pad = padding == Padding::kPss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING;
  if (EVP_PKEY_CTX_set_rsa_padding(ctx, pad) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx, EvpMd(hash)) != 1) {
    return OpenSslError("setting rsa signature parameters");
  }
  if (padding == Padding::kPss && EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) != 1) {
    return OpenSslError("setting rsa-pss salt length");
  }
  return base::Error();
}

base::Result<base::Bytes> Sign(EVP_PKEY_CTX* ctx, base::ByteView digest) {
  std::size_t len = 0;
  if (EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size()) != 1) {
    return base::Fail(OpenSslError("signing"));
  }
  base::Bytes out(len);
  if (EVP_PKEY_sign(ctx, out.data(), &len, digest.data(), digest.size()) != 1) {
    return base::Fail(OpenSslError("signing"));
  }
  out.resize(len);
  return out;
}

base::Result<base::Bytes> SignRsa(const PrivateKey& key, Hash hash, base::ByteView digest,
                                  Padding padding) {
  if (key.type() != KeyType::kRsa) return base::Fail(base::Error("crypto: not an rsa key"));
  internal::PkeyCtxPtr ctx = NewCtx(key.get());
  if (EVP_PKEY_sign_init(ctx.get()) != 1) return base::Fail(OpenSslError("signing"));
  if (base::Error err = SetRsaParams(ctx.get(), hash, padding)) return base::Fail(err);
  return Sign(ctx.get(), digest);
}

BIGNUM* ToBn(base::ByteView v) {
  BIGNUM* bn = BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr);
  if (bn == nullptr) internal::Fatal("BN_bin2bn");
  return bn;
}

}  // namespace

base::Error VerifyPkcs1v15(const PublicKey& key, Hash hash, base::ByteView digest,
                           base::ByteView signature) {
  if (key.type() != KeyType::kRsa) return base::Error("crypto: not an rsa key");
  if (digest.size() != DigestSize(hash)) {
    return base::Errorf("crypto: digest of %d bytes for %s", digest.size(), HashName(hash));
  }
  internal::PkeyCtxPtr ctx = NewCtx(key.get());
  if (EVP_PKEY_verify_init(ctx.get()) != 1) return OpenSslError("verifying");
  if (base::Error err = SetRsaParams(ctx.get(), hash, Padding::kPkcs1v15)) return err;
  if (EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) != 1) {
    internal::OpenSslErrors();  // the reasons of a mere mismatch say nothing more
    return base::Error("crypto: rsa verification error");
  }
  return base::Error();
}

base::Error VerifyEcdsa(const PublicKey& key, base::ByteView digest, const EcdsaSignature& sig) {
  if (key.type() != KeyType::kEc) return base::Error("crypto: not an ec key");
  if (sig.r.size() > INT_MAX / 2 || sig.s.size() > INT_MAX / 2) {
    return base::Error("crypto: ecdsa signature too large");
  }
  SigPtr ecdsa(ECDSA_SIG_new());
  if (!ecdsa) internal::Fatal("ECDSA_SIG_new");
  BIGNUM* r = ToBn(sig.r);
  BIGNUM* s = ToBn(sig.s);
  if (ECDSA_SIG_set0(ecdsa.get(), r, s) != 1) internal::Fatal("ECDSA_SIG_set0");
  unsigned char* der = nullptr;
  int der_len = i2d_ECDSA_SIG(ecdsa.get(), &der);
  if (der_len <= 0) internal::Fatal("i2d_ECDSA_SIG");
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owner(
      der, [](unsigned char* p) { OPENSSL_free(p); });
  internal::PkeyCtxPtr ctx = NewCtx(key.get());
  if (EVP_PKEY_verify_init(ctx.get()) != 1) return OpenSslError("verifying");
  if (EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(der_len), digest.data(), digest.size()) != 1) {
    internal::OpenSslErrors();
    return base::Error("crypto: ecdsa verification error");
  }
  return base::Error();
}

base::Result<base::Bytes> SignPkcs1v15(const PrivateKey& key, Hash hash, base::ByteView digest) {
  return SignRsa(key, hash, digest, Padding::kPkcs1v15);
}

base::Result<base::Bytes> SignPss(const PrivateKey& key, Hash hash, base::ByteView digest) {
  return SignRsa(key, hash, digest, Padding::kPss);
}

base::Result<EcdsaSignature> ParseEcdsaDer(base::ByteView der) {
  const unsigned char* p = der.data();
  SigPtr ecdsa(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!ecdsa || p != der.data() + der.size()) {
    ERR_clear_error();
    return base::Fail(base::Error("crypto: malformed ECDSA signature"));
  }
  // OpenSSL's decoder also takes BER forms (long-form lengths); DER has one encoding
  // of each signature, the one it writes back.
  unsigned char* again = nullptr;
  const int len = i2d_ECDSA_SIG(ecdsa.get(), &again);
  const bool canonical = len > 0 && static_cast<std::size_t>(len) == der.size() && std::equal(der.begin(), der.end(), again);
  OPENSSL_free(again);
  if (!canonical) return base::Fail(base::Error("crypto: ECDSA signature is not in DER form"));
  const BIGNUM* r = ECDSA_SIG_get0_r(ecdsa.get());
  const BIGNUM* s = ECDSA_SIG_get0_s(ecdsa.get());
  if (BN_is_negative(r) || BN_is_negative(s)) return base::Fail(base::Error("crypto: negative ECDSA signature value"));
  auto bytes = [](const BIGNUM* bn) {
    base::Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    return out;
  };
  return EcdsaSignature{bytes(r), bytes(s)};
}

base::Result<EcdsaSignature> SignEcdsa(const PrivateKey& key, base::ByteView digest) {
  if (key.type() != KeyType::kEc) return base::Fail(base::Error("crypto: not an ec key"));
  internal::PkeyCtxPtr ctx = NewCtx(key.get());
  if (EVP_PKEY_sign_init(ctx.get()) != 1) return base::Fail(OpenSslError("signing"));
  base::Result<base::Bytes> der = Sign(ctx.get(), digest);
  if (!der) return base::Fail(der.error());
  base::Result<EcdsaSignature> sig = ParseEcdsaDer(*der);
  if (!sig) internal::Fatal("d2i_ECDSA_SIG");
  return sig;
}

base::Result<base::Bytes> SignDigest(const PrivateKey& key, Hash hash, base::ByteView digest) {
  if (digest.size() != DigestSize(hash)) {
    return base::Fail(base::Errorf("crypto: digest of %d bytes for %s", digest.size(), HashName(hash)));
  }
  switch (key.type()) {
    case KeyType::kRsa:
      return SignPkcs1v15(key, hash, digest);
    case KeyType::kEc: {
      internal::PkeyCtxPtr ctx = NewCtx(key.get());
      if (EVP_PKEY_sign_init(ctx.get()) != 1) return base::Fail(OpenSslError("signing"));
      return Sign(ctx.get(), digest);
    }
    case KeyType::kOther:
      break;
  }
  if (key.Algorithm() == "ED25519") {
    return base::Fail(base::Error("crypto: an ED25519 key signs whole messages, not digests"));
  }
  return base::Fail(base::Errorf("crypto: %s keys cannot sign", key.Algorithm()));
}

}  // namespace crypto
