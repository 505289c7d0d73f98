// The public area of a TPM object (TPMT_PUBLIC) for the four object types RSA, ECC, keyed hash
// and symmetric cipher: decoding, encoding, the public key it describes and its TPM name.
//
// The bytes come from the appliance, so DecodePublic treats them as untrusted: every length is
// checked against the bytes left before anything is allocated. Records are plain values owned
// by whoever decoded or built them; all functions here are thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/keys.h"
#include "tpm/legacy/tpm2/algorithm.h"
#include "tpm/tpmutil/pack.h"

namespace tpm::legacy::tpm2 {

struct Name;

// TPMT_SYM_DEF_OBJECT; absent (or NULL) means no symmetric algorithm.
struct SymScheme {
  Algorithm Alg;
  std::uint16_t KeyBits = 0;
  Algorithm Mode;
};

// TPMT_RSA_SCHEME / TPMT_ECC_SCHEME; `Count` only for ECDAA.
struct SigScheme {
  Algorithm Alg;
  Algorithm Hash;
  std::uint16_t Count = 0;
};

// TPMT_KDF_SCHEME.
struct KDFScheme {
  Algorithm Alg;
  Algorithm Hash;
};

// TPMS_ECC_POINT: unsigned big-endian coordinates.
struct ECPoint {
  tpmutil::U16Bytes XRaw;
  tpmutil::U16Bytes YRaw;
};

// TPMS_RSA_PARMS and the modulus (TPM2B_PUBLIC_KEY_RSA).
struct RSAParams {
  std::optional<SymScheme> Symmetric;
  std::optional<SigScheme> Sign;
  std::uint16_t KeyBits = 0;
  std::uint32_t ExponentRaw = 0;  // 0 stands for 65,537
  tpmutil::U16Bytes ModulusRaw;
};

// TPMS_ECC_PARMS and the point (TPMS_ECC_POINT).
struct ECCParams {
  std::optional<SymScheme> Symmetric;
  std::optional<SigScheme> Sign;
  EllipticCurve CurveID{};
  std::optional<KDFScheme> KDF;
  ECPoint Point;
};

// TPMS_SYMCIPHER_PARMS and the unique digest.
struct SymCipherParams {
  std::optional<SymScheme> Symmetric;
  tpmutil::U16Bytes Unique;
};

// TPMT_KEYEDHASH_SCHEME (HMAC, XOR or NULL) and the unique digest.
struct KeyedHashParams {
  Algorithm Alg;
  Algorithm Hash;  // HMAC and XOR
  Algorithm KDF;   // XOR
  tpmutil::U16Bytes Unique;
};

// TPMT_PUBLIC. Exactly the parameter record that `Type` names is present.
struct Public {
  Algorithm Type;
  Algorithm NameAlg;
  KeyProp Attributes = 0;
  tpmutil::U16Bytes AuthPolicy;
  std::optional<RSAParams> RSAParameters;
  std::optional<ECCParams> ECCParameters;
  std::optional<SymCipherParams> SymCipherParameters;
  std::optional<KeyedHashParams> KeyedHashParameters;

  // The TPMT_PUBLIC wire form.
  base::Result<base::Bytes> Encode() const;
  // The RSA or ECDSA public key this area describes.
  // REQUIRES: the parameter record of `Type` is present.
  base::Result<crypto::PublicKey> Key() const;
  // The object's TPM name: the `NameAlg` digest of the encoded area (no handle).
  base::Result<tpm2::Name> Name() const;
};

// Decodes a TPMT_PUBLIC from the start of `data`; bytes after it are ignored.
base::Result<Public> DecodePublic(base::ByteView data);

}  // namespace tpm::legacy::tpm2
