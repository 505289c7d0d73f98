/*
 * Builds the two blobs that TPM2_ActivateCredential opens. A seed is made first and sent in a form
 * that the endorsement key's private half can recover: encrypted under RSA, or agreed through an
 * ephemeral key for EC. Generate() then derives two keys from the seed, encrypts the secret with
 * one and authenticates the ciphertext together with the object's name with the other. The TPM
 * repeats these derivations, so labels, hash, field order and size prefixes must match what it
 * expects exactly.
 */
#include "attestation/credactivation/credactivation.h"

#include "base/format.h"
#include "crypto/aes_cfb.h"
#include "crypto/digest.h"
#include "crypto/ecdh.h"
#include "crypto/hmac.h"
#include "crypto/random.h"
#include "crypto/rsa_oaep.h"
#include "tpm/legacy/tpm2/kdf.h"
#include "tpm/tpmutil/pack.h"

namespace attestation::credactivation {
namespace {

namespace tpm2 = tpm::legacy::tpm2;
using tpm::tpmutil::U16Bytes;

// For RSA, encrypted is the OAEP ciphertext of seed. For EC it is the packed ephemeral public
// point, from which the TPM derives the same seed.
struct Seed {
  base::Bytes seed;
  base::Bytes encrypted;  // the content of the TPM2B_ENCRYPTED_SECRET
};

base::Result<Seed> createRSASeed(const tpm2::HashValue& name, const crypto::PublicKey& ek,
                                 std::size_t block_size) {
  auto hash = name.Alg.Hash();
  if (!hash) return base::Fail(hash.error());
  auto seed = crypto::RandomBytes(block_size);
  if (!seed) return base::Fail(base::Errorf("generating seed: %w", seed.error()));
  // The terminating zero is part of the OAEP label, 9 bytes in all. Without it the TPM's
  // decryption would fail.
  static constexpr std::uint8_t kLabel[] = {'I', 'D', 'E', 'N', 'T', 'I', 'T', 'Y', 0};
  auto encrypted = crypto::RsaOaepEncrypt(ek, *hash, kLabel, *seed);
  if (!encrypted) return base::Fail(base::Errorf("generating encrypted seed: %w", encrypted.error()));
  return Seed{std::move(*seed), std::move(*encrypted)};
}

base::Result<Seed> createECSeed(const tpm2::HashValue& name, const crypto::PublicKey& ek) {
  auto hash = name.Alg.Hash();
  if (!hash) return base::Fail(hash.error());
  // The ephemeral key must lie on the endorsement key's curve for the two to yield a shared
  // secret. Its private half is not returned.
  auto ephemeral = crypto::PrivateKey::GenerateEc(ek.EcCurveNid());
  if (!ephemeral) return base::Fail(ephemeral.error());
  auto z = crypto::EcdhSharedSecret(*ephemeral, ek);
  if (!z) return base::Fail(z.error());
  const crypto::PublicKey eph_pub = ephemeral->Public();
  const U16Bytes x = eph_pub.EcX();
  const U16Bytes y = eph_pub.EcY();
  // The seed is as long as the digest, not block_size: 256 bits for SHA-256. Both X coordinates go
  // in, the ephemeral one first, and swapping them would give a seed the TPM does not reach.
  base::Bytes seed = tpm2::KDFeHash(*hash, *z, "IDENTITY", x, ek.EcX(),
                                    static_cast<int>(8 * crypto::DigestSize(*hash)));
  auto point = tpm::tpmutil::Pack(x, y);
  if (!point) return base::Fail(point.error());
  return Seed{std::move(seed), std::move(*point)};
}

}  // namespace

base::Result<Blobs> Generate(const tpm2::HashValue& name, const crypto::PublicKey& ek,
                             std::size_t block_size, base::ByteView secret) {
  // Starts out as the error for unsupported keys. The RSA and EC branches replace it, and kOther
  // returns it without the "creating seed" prefix.
  base::Result<Seed> seed = base::Fail(base::Error(
      "only RSA and EC public keys are supported for credential activation"));
  switch (ek.type()) {
    case crypto::KeyType::kRsa:
      seed = createRSASeed(name, ek, block_size);
      break;
    case crypto::KeyType::kEc:
      seed = createECSeed(name, ek);
      break;
    case crypto::KeyType::kOther:
      return base::Fail(seed.error());
  }
  if (!seed) return base::Fail(base::Errorf("creating seed: %w", seed.error()));

  // The name in its TPM form: the 2-byte algorithm id followed directly by the digest, 34 bytes
  // for SHA-256.
  auto encoded_name = tpm::tpmutil::Pack(name.Alg, name.Value);
  if (!encoded_name) return base::Fail(base::Errorf("encoding aikName: %w", encoded_name.error()));
  // The name enters the key derivation, so a TPM object with another name derives another key. A
  // block_size of 16 asks for 128 bits.
  auto sym_key = tpm2::KDFa(name.Alg, seed->seed, "STORAGE", *encoded_name, {},
                            static_cast<int>(8 * block_size));
  if (!sym_key) return base::Fail(base::Errorf("generating symmetric key: %w", sym_key.error()));

  // The size prefix is encrypted along with the secret, so 32 bytes of secret become 34 of
  // ciphertext.
  auto cv = tpm::tpmutil::Pack(U16Bytes(secret));
  if (!cv) return base::Fail(base::Errorf("generating cv (TPM2B_Digest): %w", cv.error()));
  // A fixed zero IV is what the TPM uses too. The key comes from a fresh seed on each call, so key
  // and IV do not repeat as a pair.
  const base::Bytes iv(sym_key->size(), 0);
  auto enc_identity = crypto::AesCfbEncrypt(*sym_key, iv, *cv);
  if (!enc_identity) return base::Fail(base::Errorf("symmetric cipher setup: %w", enc_identity.error()));

  auto hash = name.Alg.Hash();
  if (!hash) return base::Fail(hash.error());
  base::Bytes hmac_key = tpm2::KDFaHash(*hash, seed->seed, "INTEGRITY", {}, {},
                                        static_cast<int>(8 * crypto::DigestSize(*hash)));
  // The HMAC covers the ciphertext and then the name, in that order. Its key does not depend on
  // the name, so it is this input that binds the name to the integrity check.
  base::Bytes mac_input = *enc_identity;
  mac_input.insert(mac_input.end(), encoded_name->begin(), encoded_name->end());
  const U16Bytes integrity = crypto::Hmac(*hash, hmac_key, mac_input);

  // The HMAC gets a size prefix and the ciphertext gets none, since its size is already inside the
  // encrypted part.
  auto id_object = tpm::tpmutil::Pack(integrity, *enc_identity);
  if (!id_object) return base::Fail(base::Errorf("encoding IDObject: %w", id_object.error()));
  auto credential = tpm::tpmutil::Pack(U16Bytes(*id_object));
  if (!credential) return base::Fail(base::Errorf("packing id: %w", credential.error()));
  auto encrypted_secret = tpm::tpmutil::Pack(U16Bytes(seed->encrypted));
  if (!encrypted_secret) {
    return base::Fail(base::Errorf("packing encSecret: %w", encrypted_secret.error()));
  }
  return Blobs{std::move(*credential), std::move(*encrypted_secret)};
}

}  // namespace attestation::credactivation
