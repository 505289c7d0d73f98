// Feeds the attestation-key checks and the credential challenge an AK with its creation evidence,
// and checks what they promise: a key that passes is a restricted, non-exportable TPM key of at
// least 2048 RSA bits or 256 EC bits, and the challenge made for it opens, as TPM2_ActivateCredential
// opens it, with the endorsement key and the AK's name, and gives the secret back.
//
// The input, in the fields of fuzz_input.h:
//   byte: mode; bit 0 the stand-in AK's kind (RSA, ECC); bit 1 the AK is the stand-in key in the
//         input's public area (its attributes, name algorithm and policy; a default area when it
//         does not decode) and the stand-in signs the creation attestation; bit 2 (with bit 1)
//         the creation attestation is rewritten to name that area and to digest the creation
//         data; bit 3 the endorsement key is EC P-256 rather than RSA-2048;
//   chunks: the TPMT_PUBLIC, the TPMS_CREATION_DATA, the TPMS_ATTEST and (without bit 1) the
//         TPMT_SIGNATURE.
// Seeds: the software TPM's RSA and ECC keys of src/tpm/testdata as they are, and the same
// evidence around the stand-in keys.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "attestation/activation.h"
#include "crypto/aes_cfb.h"
#include "crypto/digest.h"
#include "crypto/ecdh.h"
#include "crypto/hmac.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/tpm_signer.h"
#include "tpm/legacy/tpm2/attestation.h"
#include "tpm/legacy/tpm2/kdf.h"
#include "tpm/legacy/tpm2/name.h"
#include "tpm/legacy/tpm2/public.h"

namespace {

namespace tpm2 = tpm::legacy::tpm2;

constexpr std::uint32_t kFixedTPM = 0x00000002, kFixedParent = 0x00000010, kSensitiveDataOrigin = 0x00000020,
                        kRestricted = 0x00010000;

void Put(base::Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutSized(base::Bytes& out, base::ByteView b) {
  Put(out, b.size(), 2);
  out.insert(out.end(), b.begin(), b.end());
}

void PutName(base::Bytes& out, const tpm2::Name& name) {
  if (name.Digest) {
    Put(out, name.Digest->Value.size() + 2, 2);
    Put(out, name.Digest->Alg.value, 2);
    out.insert(out.end(), name.Digest->Value.begin(), name.Digest->Value.end());
  } else if (name.Handle) {
    Put(out, 4, 2);
    Put(out, tpm::tpmutil::HandleValue(*name.Handle), 4);
  } else {
    Put(out, 0, 2);
  }
}

// The TPMS_ATTEST of a creation attestation.
base::Bytes EncodeCreationAttestation(const tpm2::AttestationData& a) {
  base::Bytes out;
  Put(out, a.Magic, 4);
  Put(out, static_cast<std::uint16_t>(a.Type), 2);
  PutName(out, a.QualifiedSigner);
  PutSized(out, a.ExtraData);
  Put(out, a.ClockInfo.Clock, 8);
  Put(out, a.ClockInfo.ResetCount, 4);
  Put(out, a.ClockInfo.RestartCount, 4);
  Put(out, a.ClockInfo.Safe, 1);
  Put(out, a.FirmwareVersion, 8);
  PutName(out, a.AttestedCreationInfo->Name);
  PutSized(out, a.AttestedCreationInfo->OpaqueDigest);
  return out;
}

// Rewrites the evidence around the stand-in key: the area, and the attestation's name and
// creation digest when `fix` is set. False when the input gives nothing to rewrite.
bool UseStandIn(attestation::AKParameters& ak, const fuzz::TpmSigner& signer, bool fix) {
  auto templ = tpm2::DecodePublic(ak.AkPublic);
  tpm2::Public fallback;
  fallback.Attributes = kFixedTPM | kFixedParent | kSensitiveDataOrigin | kRestricted | 0x00040040;  // sign, userWithAuth
  auto area = signer.Area(templ ? *templ : fallback);
  auto encoded = area.Encode();
  if (!encoded) return false;
  ak.AkPublic = std::move(*encoded);
  if (fix) {
    auto att = tpm2::DecodeAttestationData(ak.CreationCertify);
    auto name = area.Name();
    auto hash = area.NameAlg.Hash();
    if (att && att->AttestedCreationInfo && name && name->Digest && hash) {
      att->AttestedCreationInfo->Name = *name;
      att->AttestedCreationInfo->OpaqueDigest = crypto::Digest(*hash, ak.CreationData);
      ak.CreationCertify = EncodeCreationAttestation(*att);
    }
  }
  ak.CreationCertifySig = signer.Sign(ak.CreationCertify);
  return true;
}

const crypto::PrivateKey& EndorsementKey(bool ec) {
  static const auto* rsa = new crypto::PrivateKey(crypto::PrivateKey::GenerateRsa(2048).value());
  static const auto* p256 = new crypto::PrivateKey(crypto::PrivateKey::GenerateEc(crypto::kNidP256).value());
  return ec ? *p256 : *rsa;
}

// RSAES-OAEP decryption with the label "IDENTITY" and its zero byte, as the TPM decrypts the seed.
std::optional<base::Bytes> OaepDecrypt(const crypto::PrivateKey& key, crypto::Hash hash, base::ByteView ct) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                   EVP_PKEY_CTX_free);
  static const char kLabel[] = "IDENTITY";
  void* label = OPENSSL_memdup(kLabel, sizeof kLabel);
  std::size_t n = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), crypto::EvpMd(hash)) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), crypto::EvpMd(hash)) != 1 ||
      EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), label, sizeof kLabel) != 1) {
    OPENSSL_free(label);
    return std::nullopt;
  }
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &n, ct.data(), ct.size()) != 1) return std::nullopt;
  base::Bytes out(n);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, ct.data(), ct.size()) != 1) return std::nullopt;
  out.resize(n);
  return out;
}

// A TPM2B taken from the front of `in`, or nothing.
std::optional<base::Bytes> Sized(base::ByteView& in) {
  if (in.size() < 2) return std::nullopt;
  const std::size_t n = std::size_t{in[0]} << 8 | in[1];
  if (in.size() - 2 < n) return std::nullopt;
  base::Bytes out(in.begin() + 2, in.begin() + 2 + static_cast<std::ptrdiff_t>(n));
  in = in.subspan(2 + n);
  return out;
}

// The secret that TPM2_ActivateCredential recovers from the challenge for the object `name`
// with the endorsement key `ek`, or nothing when the TPM would refuse the challenge.
std::optional<base::Bytes> Activate(const attestation::EncryptedCredential& cred, const tpm2::HashValue& name,
                                    const crypto::PrivateKey& ek) {
  auto hash = name.Alg.Hash();
  if (!hash) return std::nullopt;
  const std::size_t digest_size = crypto::DigestSize(*hash);
  base::ByteView secret_blob = cred.Secret;
  auto encrypted_seed = Sized(secret_blob);
  if (!encrypted_seed || !secret_blob.empty()) return std::nullopt;
  std::optional<base::Bytes> seed;
  if (ek.type() == crypto::KeyType::kRsa) {
    seed = OaepDecrypt(ek, *hash, *encrypted_seed);
  } else {
    base::ByteView point = *encrypted_seed;
    auto x = Sized(point);
    auto y = x ? Sized(point) : std::nullopt;
    if (!y || !point.empty()) return std::nullopt;
    auto ephemeral = crypto::PublicKey::FromEc(ek.Public().EcCurveNid(), *x, *y);
    if (!ephemeral) return std::nullopt;
    auto z = crypto::EcdhSharedSecret(ek, *ephemeral);
    if (!z) return std::nullopt;
    seed = tpm2::KDFeHash(*hash, *z, "IDENTITY", *x, ek.Public().EcX(), static_cast<int>(8 * digest_size));
  }
  if (!seed) return std::nullopt;

  base::Bytes encoded_name;
  Put(encoded_name, name.Alg.value, 2);
  encoded_name.insert(encoded_name.end(), name.Value.begin(), name.Value.end());
  base::ByteView cred_blob = cred.Credential;
  auto id_object = Sized(cred_blob);
  if (!id_object || !cred_blob.empty()) return std::nullopt;
  base::ByteView id_rest = *id_object;
  auto integrity = Sized(id_rest);
  if (!integrity) return std::nullopt;
  const base::Bytes enc_identity(id_rest.begin(), id_rest.end());
  const base::Bytes hmac_key = tpm2::KDFaHash(*hash, *seed, "INTEGRITY", {}, {}, static_cast<int>(8 * digest_size));
  base::Bytes mac_input = enc_identity;
  mac_input.insert(mac_input.end(), encoded_name.begin(), encoded_name.end());
  if (!crypto::ConstantTimeEqual(crypto::Hmac(*hash, hmac_key, mac_input), *integrity)) return std::nullopt;
  const base::Bytes sym_key = tpm2::KDFaHash(*hash, *seed, "STORAGE", encoded_name, {}, 128);
  auto cv = crypto::AesCfbDecrypt(sym_key, base::Bytes(16, 0), enc_identity);
  if (!cv) return std::nullopt;
  base::ByteView cv_rest = *cv;
  auto secret = Sized(cv_rest);
  if (!secret || !cv_rest.empty()) return std::nullopt;
  return secret;
}

// The promises of a key that passed the checks.
void CheckPassed(const attestation::AKParameters& ak) {
  auto pub = tpm2::DecodePublic(ak.AkPublic);
  if (!pub) __builtin_trap();
  const std::uint32_t needed = kFixedTPM | kFixedParent | kSensitiveDataOrigin | kRestricted;
  if ((pub->Attributes & needed) != needed) __builtin_trap();
  auto key = pub->Key();
  if (!key) __builtin_trap();
  if (key->type() == crypto::KeyType::kRsa ? key->bits() < 2048 : key->bits() < 256) __builtin_trap();
  auto att = tpm2::DecodeAttestationData(ak.CreationCertify);
  if (!att || att->Magic != tpm2::kTPMGeneratedValue || !att->AttestedCreationInfo) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  const bool stand_in = mode & 2;
  attestation::ActivationParameters p;
  p.AttestationKey.AkPublic = in.ChunkBytes();
  p.AttestationKey.CreationData = in.ChunkBytes();
  p.AttestationKey.CreationCertify = in.ChunkBytes();
  if (stand_in) {
    if (!UseStandIn(p.AttestationKey, mode & 1 ? fuzz::TpmSigner::Ecc() : fuzz::TpmSigner::Rsa(), mode & 4)) {
      return 0;
    }
  } else {
    p.AttestationKey.CreationCertifySig = in.ChunkBytes();
  }
  const crypto::PrivateKey& ek = EndorsementKey(mode & 8);
  p.EndorsementKey = ek.Public();

  auto challenge = p.Generate();
  if (!challenge) return 0;
  CheckPassed(p.AttestationKey);
  auto name = tpm2::DecodePublic(p.AttestationKey.AkPublic)->Name();
  if (!name || !name->Digest) __builtin_trap();
  auto secret = Activate(challenge->second, *name->Digest, ek);
  if (!secret || *secret != challenge->first) __builtin_trap();  // the TPM could not open it
  return 0;
}
