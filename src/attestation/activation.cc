/*
 * Checks the creation evidence of a TPM attestation key and, if it holds, wraps a fresh secret
 * that the TPM holding the key can recover. Generate() runs CheckAKParameters() first, then draws
 * the secret and passes it to generateChallenge(), which binds it to the key name inside the
 * attestation. The checks tie the inputs together in steps: the creation data by its digest, the
 * public area by its name, and last the attestation bytes by a signature made with the key itself.
 * A base::Error that tests true means failure, and the first failing step ends the run.
 */
#include "attestation/activation.h"

#include <algorithm>

#include "attestation/credactivation/credactivation.h"
#include "base/format.h"
#include "crypto/digest.h"
#include "crypto/random.h"
#include "crypto/signature.h"
#include "tpm/legacy/tpm2/attestation.h"
#include "tpm/legacy/tpm2/public.h"

namespace attestation {
namespace {

namespace tpm2 = tpm::legacy::tpm2;

// Attribute bits of a TPM public area. A restricted key signs just digests that the TPM itself
// produced, so its signature over an attestation says more than that of a general signing key.
constexpr tpm2::KeyProp kFixedTPM = 0x00000002;
constexpr tpm2::KeyProp kFixedParent = 0x00000010;
constexpr tpm2::KeyProp kSensitiveDataOrigin = 0x00000020;
constexpr tpm2::KeyProp kRestricted = 0x00010000;
constexpr std::size_t kSecretSize = 32;
constexpr std::size_t kMinSignatureSize = 8;

// The signature over the creation certification, decoded once it is long enough to hold one.
base::Result<tpm2::Signature> DecodeCertifySignature(const AKParameters& ak) {
  // CheckAKParameters() applies the same limit at its start with another text. The test here keeps
  // the helper correct for a caller that has not made that check.
  if (ak.CreationCertifySig.size() < kMinSignatureSize) {
    return base::Fail(base::Errorf("signature invalid: length of %d is shorter than 8", ak.CreationCertifySig.size()));
  }
  tpm::tpmutil::Reader r(ak.CreationCertifySig);
  auto sig = tpm2::DecodeSignature(r);
  if (!sig) return base::Fail(base::Errorf("DecodeSignature() failed: %w", sig.error()));
  return sig;
}

base::Error verifyRSASignature(const AKParameters& ak, const tpm2::Public& pub) {
  // The caller must have seen Type kAlgRSA before this dereference; CheckAKParameters() does so in
  // its final switch.
  const tpm2::RSAParams& params = *pub.RSAParameters;
  auto key = pub.Key();
  if (!key) return key.error();
  if (!params.Sign) return base::Error("parsing public key: missing rsa signature scheme");
  // The hash is the one named by the key's own signing scheme. A key without a scheme has no hash
  // to offer and is refused above.
  auto hash = params.Sign->Hash.Hash();
  if (!hash) return hash.error();
  const base::Bytes digest = crypto::Digest(*hash, ak.CreationCertify);
  auto sig = DecodeCertifySignature(ak);
  if (!sig) return sig.error();
  // The key and the signature are decoded from separate inputs, so their algorithms can differ.
  // This test must precede the use of sig->RSA below.
  if (!sig->RSA) return base::Error("rsa public key provided for non-rsa signature");
  // The padding is fixed to PKCS #1 v1.5, so a certification made with RSASSA-PSS ends here with
  // an error even when it is valid in its own scheme.
  if (base::Error err = crypto::VerifyPkcs1v15(*key, *hash, digest, sig->RSA->Signature)) {
    return base::Errorf("could not verify attestation: %w", err);
  }
  return {};
}

base::Error verifyECDSASignature(const AKParameters& ak, const tpm2::Public& pub) {
  auto key = pub.Key();
  if (!key) return base::Errorf("failed to extract ECC public key: %w", key.error());
  if (key->type() != crypto::KeyType::kEc) {
    return base::Errorf("expected *ecdsa.PublicKey, got %s",
                        key->type() == crypto::KeyType::kRsa ? "*rsa.PublicKey" : "unknown key");
  }
  const tpm2::ECCParams& params = *pub.ECCParameters;
  if (!params.Sign) return base::Error("parsing public key: missing ecc signature scheme");
  auto hash = params.Sign->Hash.Hash();
  if (!hash) return hash.error();
  const base::Bytes digest = crypto::Digest(*hash, ak.CreationCertify);
  auto sig = DecodeCertifySignature(ak);
  if (!sig) return sig.error();
  if (!sig->ECC) return base::Error("ecdsa public key provided for non-ecdsa signature");
  // A true result is the error case here, as with VerifyPkcs1v15 above. The underlying cause is
  // dropped in favour of one fixed text.
  if (crypto::VerifyEcdsa(*key, digest, crypto::EcdsaSignature{sig->ECC->R, sig->ECC->S})) {
    return base::Error("unable to verify attestation for ecdsa credential");
  }
  return {};
}

// The key's real size: a TPM cannot make an RSA key shorter than it declares, but the verifier
// does not lean on that.
base::Error CheckKeyStrength(const tpm2::Public& pub) {
  switch (pub.Type.value) {
    case tpm2::kAlgRSA.value: {
      const tpm2::RSAParams& p = *pub.RSAParameters;
      // The declared size is tested first and the modulus is then measured, so a short modulus
      // declared as 2048 bits is still caught.
      if (p.KeyBits < 2048) {
        return base::Errorf("attestation key too small: must be at least %d bits but was %d bits",
                            2048, p.KeyBits);
      }
      auto first = std::find_if(p.ModulusRaw.begin(), p.ModulusRaw.end(),
                                [](std::uint8_t b) { return b != 0; });
      std::size_t bits = 0;
      if (first != p.ModulusRaw.end()) {
        // Counts significant bits: 8 for each byte from the first non-zero one, less the leading
        // zero bits of that byte. With 256 bytes, a first byte of 0x80 gives 2048, while 0x40
        // needs one shift and gives 2047, which is refused. The loop ends because the byte is not
        // zero; an empty or all-zero modulus skips this block and counts as 0 bits.
        bits = 8 * static_cast<std::size_t>(p.ModulusRaw.end() - first);
        for (std::uint8_t top = *first; (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1)) --bits;
      }
      if (bits < 2048) {
        return base::Errorf("attestation key too small: must be at least %d bits but was %d bits",
                            2048, bits);
      }
      return {};
    }
    case tpm2::kAlgECC.value: {
      const tpm2::ECCParams& p = *pub.ECCParameters;
      if (!AcceptedAKCurves().contains(static_cast<std::uint16_t>(p.CurveID))) {
        return base::Error("attestation key uses insecure curve");
      }
      // Both coordinates must be encoded in at least 32 bytes. The encoded length is what counts:
      // 31 bytes give 248 bits and are refused.
      for (const tpm::tpmutil::U16Bytes* c : {&p.Point.XRaw, &p.Point.YRaw}) {
        if (8 * c->size() < 256) {
          return base::Errorf(
              "attestation key too small: must be at least %d bits but was %d bits", 256,
              8 * c->size());
        }
      }
      return {};
    }
    default:
      return base::Errorf("public key of alg 0x%x not supported", pub.Type.value);
  }
}

base::Result<EncryptedCredential> generateChallenge(const ActivationParameters& p,
                                                    base::ByteView secret) {
  // The attestation is decoded again because CheckAKParameters() returns just an error and keeps
  // nothing it decoded.
  auto att = tpm2::DecodeAttestationData(p.AttestationKey.CreationCertify);
  if (!att) return base::Fail(base::Errorf("DecodeAttestationData() failed: %w", att.error()));
  if (!att->AttestedCreationInfo) {
    return base::Fail(base::Error("attestation was not for a creation event"));
  }
  // The name is taken from the attestation, not computed from the public area. CheckAKParameters()
  // has already matched the two, so this function must run after it.
  const tpm2::Name& name = att->AttestedCreationInfo->Name;
  if (!name.Digest) return base::Fail(base::Error("attestation creation info name has no digest"));
  // EndorsementKey must be set here; Generate() tests it beforehand. The 16 is the symmetric block
  // size in bytes, which selects AES-128.
  auto blobs = credactivation::Generate(*name.Digest, *p.EndorsementKey, 16, secret);
  if (!blobs) return base::Fail(base::Errorf("credactivation.Generate() failed: %w", blobs.error()));
  return EncryptedCredential{std::move(blobs->credential), std::move(blobs->encrypted_secret)};
}

}  // namespace

const std::set<std::uint16_t>& AcceptedAKCurves() {
  // Built once on first use and not freed, so the returned reference stays valid until the process
  // ends, including while other static objects are destroyed.
  static const auto* curves = new std::set<std::uint16_t>{3, 4, 5, 15, 16};
  return *curves;
}

base::Error ActivationParameters::CheckAKParameters() const {
  const AKParameters& ak = AttestationKey;
  if (ak.CreationCertifySig.size() < kMinSignatureSize) {
    return base::Errorf("signature is too short to be valid: only %d bytes",
                        ak.CreationCertifySig.size());
  }
  auto pub = tpm2::DecodePublic(ak.AkPublic);
  if (!pub) return base::Errorf("DecodePublic() failed: %w", pub.error());
  // The decoded creation data is discarded. Decoding proves that the bytes are well formed; the
  // digest comparison further down works on the raw bytes.
  if (auto cd = tpm2::DecodeCreationData(ak.CreationData); !cd) {
    return base::Errorf("DecodeCreationData() failed: %w", cd.error());
  }
  auto att = tpm2::DecodeAttestationData(ak.CreationCertify);
  if (!att) return base::Errorf("DecodeAttestationData() failed: %w", att.error());
  // Must come before AttestedCreationInfo is dereferenced, because that part belongs to the
  // creation type of attestation.
  if (att->Type != tpm2::kTagAttestCreation) {
    return base::Errorf("attestation does not apply to creation data, got tag %x",
                        static_cast<std::uint16_t>(att->Type));
  }
  if (base::Error err = CheckKeyStrength(*pub)) return err;
  auto hash = pub->NameAlg.Hash();
  if (!hash) return base::Errorf("HashConstructor() failed: %w", hash.error());
  // The digest uses the key's name algorithm and is compared with the one in the attestation. The
  // four-iterator std::equal also rejects a digest of another length, so a truncated one does not
  // match.
  const base::Bytes creation_digest = crypto::Digest(*hash, ak.CreationData);
  const base::Bytes& opaque = att->AttestedCreationInfo->OpaqueDigest;
  if (!std::equal(creation_digest.begin(), creation_digest.end(), opaque.begin(), opaque.end())) {
    return base::Error("attestation refers to different public key");
  }
  if (att->Magic != tpm2::kTPMGeneratedValue) {
    return base::Error("creation attestation was not produced by a TPM");
  }
  if ((pub->Attributes & kFixedTPM) == 0) return base::Error("AK is exportable");
  // All three bits are required together, as the mask 0x10030. Comparing with the mask matters: a
  // test for non-zero would accept a key that has just one of them.
  const tpm2::KeyProp limited = kRestricted | kFixedParent | kSensitiveDataOrigin;
  if ((pub->Attributes & limited) != limited) {
    return base::Error("provided key is not limited to attestation");
  }
  // The name is a digest over the public area, so this links the attributes and key size checked
  // above to the key the attestation describes. An edited public area that passes the earlier
  // rules fails here.
  auto matches = att->AttestedCreationInfo->Name.MatchesPublic(*pub);
  if (!matches) return matches.error();
  if (!*matches) return base::Error("creation attestation refers to a different key");
  // The signature comes last. It is checked with the attestation key itself and covers
  // CreationCertify, whose digest and name fields were matched against the other inputs above.
  switch (pub->Type.value) {
    case tpm2::kAlgRSA.value:
      return verifyRSASignature(ak, *pub);
    case tpm2::kAlgECC.value:
      return verifyECDSASignature(ak, *pub);
    default:
      return base::Errorf("public key of alg 0x%x not supported", pub->Type.value);
  }
}

base::Result<std::pair<base::Bytes, EncryptedCredential>> ActivationParameters::Generate() const {
  // Runs before the endorsement key is looked at, so with both at fault the caller sees the
  // attestation key's error. No secret is drawn for a key that fails.
  if (base::Error err = CheckAKParameters()) return base::Fail(err);
  if (!EndorsementKey) return base::Fail(base::Error("no EK provided"));
  auto secret = Random ? Random(kSecretSize) : crypto::RandomBytes(kSecretSize);
  if (!secret) return base::Fail(base::Errorf("error generating activation secret: %w", secret.error()));
  // A caller's source may succeed and still return the wrong number of bytes. A 31-byte result is
  // refused here instead of being wrapped as a shorter secret.
  if (secret->size() != kSecretSize) {
    return base::Fail(base::Errorf("error generating activation secret: %v", "unexpected EOF"));
  }
  auto cred = generateChallenge(*this, *secret);
  if (!cred) return base::Fail(cred.error());
  // The first half is the plain secret, which the verifier keeps to compare with the TPM's answer;
  // the second half is what goes to the TPM.
  return std::make_pair(std::move(*secret), std::move(*cred));
}

}  // namespace attestation
