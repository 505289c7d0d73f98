// What a TPM signs about itself: the attestation block (TPMS_ATTEST: a quote, a key
// certification or a creation proof), the signature over it (TPMT_SIGNATURE) and the creation
// data recorded when a key is made (TPMS_CREATION_DATA).
//
// The bytes come from the appliance: every decoder bounds each count by the bytes left and
// ignores bytes after the structure. Thread-safe: pure functions; records are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "tpm/legacy/tpm2/algorithm.h"
#include "tpm/legacy/tpm2/name.h"
#include "tpm/tpmutil/pack.h"
#include "tpm/tpmutil/reader.h"

namespace tpm::legacy::tpm2 {

inline constexpr std::uint32_t kTPMGeneratedValue = 0xFF544347;
inline constexpr tpmutil::Tag kTagAttestCertify{0x8017};
inline constexpr tpmutil::Tag kTagAttestQuote{0x8018};
inline constexpr tpmutil::Tag kTagAttestCreation{0x801A};

// One bank of a PCR selection: the bank's hash and the selected PCR indices, ascending.
struct PCRSelection {
  Algorithm Hash;
  std::vector<int> PCRs;
};

// TPMS_CLOCK_INFO.
struct ClockInfo {
  std::uint64_t Clock = 0;
  std::uint32_t ResetCount = 0;
  std::uint32_t RestartCount = 0;
  std::uint8_t Safe = 0;
};

// TPMS_CERTIFY_INFO.
struct CertifyInfo {
  tpm2::Name Name;
  tpm2::Name QualifiedName;
};

// TPMS_QUOTE_INFO.
struct QuoteInfo {
  tpm2::PCRSelection PCRSelection;
  tpmutil::U16Bytes PCRDigest;
};

// TPMS_CREATION_INFO: the created object's name and the digest of its creation data.
struct CreationInfo {
  tpm2::Name Name;
  tpmutil::U16Bytes OpaqueDigest;
};

// TPMS_ATTEST; the member that `Type` names is present.
struct AttestationData {
  std::uint32_t Magic = 0;
  tpmutil::Tag Type{};
  tpm2::Name QualifiedSigner;
  tpmutil::U16Bytes ExtraData;
  tpm2::ClockInfo ClockInfo;
  std::uint64_t FirmwareVersion = 0;
  std::optional<CertifyInfo> AttestedCertifyInfo;
  std::optional<QuoteInfo> AttestedQuoteInfo;
  std::optional<CreationInfo> AttestedCreationInfo;
};

// TPMS_CREATION_DATA (with a selection of at most one bank).
struct CreationData {
  tpm2::PCRSelection PCRSelection;
  tpmutil::U16Bytes PCRDigest;
  std::uint8_t Locality = 0;
  Algorithm ParentNameAlg;
  tpm2::Name ParentName;
  tpm2::Name ParentQualifiedName;
  tpmutil::U16Bytes OutsideInfo;
};

// TPMS_SIGNATURE_RSA.
struct SignatureRSA {
  Algorithm HashAlg;
  tpmutil::U16Bytes Signature;
};

// TPMS_SIGNATURE_ECC; R and S as big-endian unsigned integers without leading zeros.
struct SignatureECC {
  Algorithm HashAlg;
  base::Bytes R;
  base::Bytes S;
};

// TPMT_SIGNATURE: RSASSA and RSAPSS carry `RSA`, ECDSA carries `ECC`.
struct Signature {
  Algorithm Alg;
  std::optional<SignatureRSA> RSA;
  std::optional<SignatureECC> ECC;
};

// Decodes a TPMS_ATTEST of type certify, quote or creation.
base::Result<AttestationData> DecodeAttestationData(base::ByteView data);
// Decodes a TPMS_CREATION_DATA.
base::Result<CreationData> DecodeCreationData(base::ByteView data);
// Reads one TPMT_SIGNATURE from `r`, leaving what follows unread.
base::Result<Signature> DecodeSignature(tpmutil::Reader& r);

}  // namespace tpm::legacy::tpm2
