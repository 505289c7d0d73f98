// Typed TPM 2.0 structures of a public area (TPMT_PUBLIC and its parts) and four prepared
// public-area templates. Every structure writes its wire form through tpmutil::Pack.
//
// Values; the templates are built once on first use and are read-only afterwards.
#pragma once

#include <cstdint>
#include <tuple>

#include "tpm/tpm2/constants.h"
#include "tpm/tpm2/unions.h"
#include "tpm/tpmutil/pack.h"

namespace tpm::tpm2 {

// TPM2B_DIGEST, TPM2B_PUBLIC_KEY_RSA, TPM2B_ECC_PARAMETER: a byte string with a 16-bit length.
struct TPM2BDigest {
  tpmutil::U16Bytes Buffer;
  static auto Fields(auto& self) { return std::tie(self.Buffer); }
};
struct TPM2BPublicKeyRSA {
  tpmutil::U16Bytes Buffer;
  static auto Fields(auto& self) { return std::tie(self.Buffer); }
};
struct TPM2BECCParameter {
  tpmutil::U16Bytes Buffer;
  static auto Fields(auto& self) { return std::tie(self.Buffer); }
};

// TPMT_SYM_DEF_OBJECT; the three unions are selected by `Algorithm` (NULL: all empty).
struct TPMTSymDefObject {
  TPMAlgID Algorithm{};
  TPMUSymKeyBits KeyBits;
  TPMUSymMode Mode;
  TPMUSymDetails Details;
  static auto Fields(auto& self) {
    return std::tie(self.Algorithm, self.KeyBits, self.Mode, self.Details);
  }
};

// TPMT_RSA_SCHEME and TPMT_ECC_SCHEME: `Details` selected by `Scheme`.
struct TPMTRSAScheme {
  TPMAlgID Scheme{};
  TPMUAsymScheme Details;
  static auto Fields(auto& self) { return std::tie(self.Scheme, self.Details); }
};
struct TPMTECCScheme {
  TPMAlgID Scheme{};
  TPMUAsymScheme Details;
  static auto Fields(auto& self) { return std::tie(self.Scheme, self.Details); }
};

// TPMT_KDF_SCHEME.
struct TPMTKDFScheme {
  TPMAlgID Scheme{};
  TPMUKDFScheme Details;
  static auto Fields(auto& self) { return std::tie(self.Scheme, self.Details); }
};

// TPMS_RSA_PARMS.
struct TPMSRSAParms {
  TPMTSymDefObject Symmetric;
  TPMTRSAScheme Scheme;
  TPMKeyBits KeyBits = 0;
  std::uint32_t Exponent = 0;
  static auto Fields(auto& self) {
    return std::tie(self.Symmetric, self.Scheme, self.KeyBits, self.Exponent);
  }
};

// TPMS_ECC_PARMS.
struct TPMSECCParms {
  TPMTSymDefObject Symmetric;
  TPMTECCScheme Scheme;
  TPMECCCurve CurveID{};
  TPMTKDFScheme KDF;
  static auto Fields(auto& self) {
    return std::tie(self.Symmetric, self.Scheme, self.CurveID, self.KDF);
  }
};

// TPMS_ECC_POINT.
struct TPMSECCPoint {
  TPM2BECCParameter X;
  TPM2BECCParameter Y;
  static auto Fields(auto& self) { return std::tie(self.X, self.Y); }
};

// TPMU_PUBLIC_PARMS and TPMU_PUBLIC_ID, selected by the object type (RSA or ECC here).
using TPMUPublicParms = Union<TPMSRSAParms, TPMSECCParms>;
using TPMUPublicID = Union<TPM2BPublicKeyRSA, TPMSECCPoint>;

// TPMT_PUBLIC.
struct TPMTPublic {
  TPMAlgID Type{};
  TPMAlgID NameAlg{};
  std::uint32_t ObjectAttributes = 0;
  TPM2BDigest AuthPolicy;
  TPMUPublicParms Parameters;
  TPMUPublicID Unique;
  static auto Fields(auto& self) {
    return std::tie(self.Type, self.NameAlg, self.ObjectAttributes, self.AuthPolicy,
                    self.Parameters, self.Unique);
  }
};

// Storage-key and endorsement-key templates: SHA-256 names, AES-128-CFB protection, RSA 2048
// (exponent 0, 256 zero bytes of unique field) or NIST P-256 (32 zero bytes per coordinate);
// the endorsement forms carry the default EK policy of the TCG EK Credential Profile.
const TPMTPublic& RSASRKTemplate();
const TPMTPublic& RSAEKTemplate();
const TPMTPublic& ECCSRKTemplate();
const TPMTPublic& ECCEKTemplate();

}  // namespace tpm::tpm2
