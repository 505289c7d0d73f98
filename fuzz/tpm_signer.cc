/*
 * Pairs a public area with signatures in the TPM's wire form, both from one key. The RSA and the
 * P-256 key are each generated on first use and kept until the process ends. Area and Sign branch
 * on the key's type alike, so the scheme an area announces is the one its signatures carry.
 */
#include "fuzz/tpm_signer.h"

#include <cstdlib>

namespace fuzz {
namespace {

namespace tpm2 = tpm::legacy::tpm2;

// High byte first: 0x1234 goes out as 12 34.
void PutU16(base::Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The length prefix has 16 bits, so a value over 65535 bytes would wrap; a 256-byte RSA-2048
// signature gets 01 00.
void PutSized(base::Bytes& out, base::ByteView b) {
  PutU16(out, static_cast<std::uint16_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}

crypto::PrivateKey MustMake(base::Result<crypto::PrivateKey> key) {
  if (!key) std::abort();
  return std::move(*key);
}

}  // namespace

const TpmSigner& TpmSigner::Rsa() {
  static const TpmSigner* signer = new TpmSigner(MustMake(crypto::PrivateKey::GenerateRsa(2048)));
  return *signer;
}

const TpmSigner& TpmSigner::Ecc() {
  static const TpmSigner* signer = new TpmSigner(MustMake(crypto::PrivateKey::GenerateEc(crypto::kNidP256)));
  return *signer;
}

tpm2::Public TpmSigner::Area(tpm2::Public base) const {
  const crypto::PublicKey pub = key_.Public();
  // Parameters left from the template could contradict the new Type, so all four are cleared
  // before one is set.
  base.RSAParameters.reset();
  base.ECCParameters.reset();
  base.SymCipherParameters.reset();
  base.KeyedHashParameters.reset();
  if (base.NameAlg.value == 0) base.NameAlg = tpm2::kAlgSHA256;
  if (pub.type() == crypto::KeyType::kRsa) {
    base.Type = tpm2::kAlgRSA;
    // KeyBits must match the size Rsa() generates; in a TPM public area an exponent of 0 means
    // 65537.
    base.RSAParameters = tpm2::RSAParams{
        .Symmetric = std::nullopt,
        .Sign = tpm2::SigScheme{.Alg = tpm2::kAlgRSASSA, .Hash = tpm2::kAlgSHA256, .Count = 0},
        .KeyBits = 2048,
        .ExponentRaw = 0,
        .ModulusRaw = pub.RsaModulus(),
    };
  } else {
    base.Type = tpm2::kAlgECC;
    base.ECCParameters = tpm2::ECCParams{
        .Symmetric = std::nullopt,
        .Sign = tpm2::SigScheme{.Alg = tpm2::kAlgECDSA, .Hash = tpm2::kAlgSHA256, .Count = 0},
        .CurveID = tpm2::EllipticCurve::kNistP256,
        .KDF = std::nullopt,
        .Point = {.XRaw = pub.EcX(), .YRaw = pub.EcY()},
    };
  }
  return base;
}

base::Bytes TpmSigner::Sign(base::ByteView data) const {
  const base::Bytes digest = crypto::Digest(crypto::Hash::kSha256, data);
  base::Bytes out;
  if (key_.type() == crypto::KeyType::kRsa) {
    auto sig = crypto::SignPkcs1v15(key_, crypto::Hash::kSha256, digest);
    if (!sig) std::abort();
    PutU16(out, tpm2::kAlgRSASSA.value);
    PutU16(out, tpm2::kAlgSHA256.value);
    PutSized(out, *sig);
  } else {
    auto sig = crypto::SignEcdsa(key_, digest);
    if (!sig) std::abort();
    PutU16(out, tpm2::kAlgECDSA.value);
    PutU16(out, tpm2::kAlgSHA256.value);
    // ECDSA has two values, each with its own length prefix.
    PutSized(out, sig->r);
    PutSized(out, sig->s);
  }
  return out;
}

}  // namespace fuzz
