#include "tpm/tpm2/structures.h"

namespace tpm::tpm2 {
namespace {

// PolicySecret(TPM_RH_ENDORSEMENT) under SHA-256: the default EK policy.
const tpmutil::U16Bytes& EKPolicy() {
  static const auto* policy = new tpmutil::U16Bytes{
      0x83, 0x71, 0x97, 0x67, 0x44, 0x84, 0xB3, 0xF8, 0x1A, 0x90, 0xCC, 0x8D, 0x46, 0xA5, 0xD7, 0x24,
      0xFD, 0x52, 0xD7, 0x6E, 0x06, 0x52, 0x0B, 0x64, 0xF2, 0xA1, 0xDA, 0x1B, 0x33, 0x14, 0x69, 0xAA};
  return *policy;
}

// fixedTPM | fixedParent | sensitiveDataOrigin | userWithAuth | noDA | restricted | decrypt.
constexpr std::uint32_t kStorageAttributes = 0x00030472;
// fixedTPM | fixedParent | sensitiveDataOrigin | adminWithPolicy | restricted | decrypt.
constexpr std::uint32_t kEndorsementAttributes = 0x000300B2;

TPMTSymDefObject AES128CFB() {
  return TPMTSymDefObject{TPMAlgAES, TPMUSymKeyBits(TPMAlgAES, TPMKeyBits{128}),
                          TPMUSymMode(TPMAlgAES, TPMAlgCFB), TPMUSymDetails()};
}

// The scheme and KDF fields say NULL: a key that decrypts under a restricted parent carries no
// scheme of its own, and a TPM refuses any other value there.
TPMTPublic RSATemplate(std::uint32_t attributes, tpmutil::U16Bytes policy) {
  TPMSRSAParms parms{AES128CFB(), TPMTRSAScheme{TPMAlgNull, {}}, 2048, 0};
  return TPMTPublic{TPMAlgRSA,
                    TPMAlgSHA256,
                    attributes,
                    TPM2BDigest{std::move(policy)},
                    TPMUPublicParms(TPMAlgRSA, std::move(parms)),
                    TPMUPublicID(TPMAlgRSA, TPM2BPublicKeyRSA{tpmutil::U16Bytes(256, 0)})};
}

TPMTPublic ECCTemplate(std::uint32_t attributes, tpmutil::U16Bytes policy) {
  TPMSECCParms parms{AES128CFB(), TPMTECCScheme{TPMAlgNull, {}}, TPMECCNistP256,
                     TPMTKDFScheme{TPMAlgNull, {}}};
  TPMSECCPoint point{TPM2BECCParameter{tpmutil::U16Bytes(32, 0)},
                     TPM2BECCParameter{tpmutil::U16Bytes(32, 0)}};
  return TPMTPublic{TPMAlgECC,
                    TPMAlgSHA256,
                    attributes,
                    TPM2BDigest{std::move(policy)},
                    TPMUPublicParms(TPMAlgECC, std::move(parms)),
                    TPMUPublicID(TPMAlgECC, std::move(point))};
}

}  // namespace

const TPMTPublic& RSASRKTemplate() {
  static const auto* t = new TPMTPublic(RSATemplate(kStorageAttributes, {}));
  return *t;
}
const TPMTPublic& RSAEKTemplate() {
  static const auto* t = new TPMTPublic(RSATemplate(kEndorsementAttributes, EKPolicy()));
  return *t;
}
const TPMTPublic& ECCSRKTemplate() {
  static const auto* t = new TPMTPublic(ECCTemplate(kStorageAttributes, {}));
  return *t;
}
const TPMTPublic& ECCEKTemplate() {
  static const auto* t = new TPMTPublic(ECCTemplate(kEndorsementAttributes, EKPolicy()));
  return *t;
}

}  // namespace tpm::tpm2
