// Attestation keys made by a software TPM, with everything the TPM says about them: the public
// area, the name it reports, the PEM export of tpm2-tools, the creation data and a
// certification of the creation (TPM2_CertifyCreation signed by the key itself).
//
// Test code; used by one thread with its SoftwareTpm.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "tpm/testing/swtpm_fixture.h"

namespace tpm::testing {

// kRsaPss: an RSA key whose scheme (and certification) is RSASSA-PSS.
enum class KeyKind { kRsa, kEcc, kRsaPss };

// "rsa", "ecc" or "rsapss": the stem of fixture file names.
std::string_view KeyKindName(KeyKind kind);

struct AttestationKey {
  base::Bytes public_area;    // TPMT_PUBLIC
  base::Bytes name;           // TPM2B_NAME content as the TPM reports it: algorithm, digest
  std::string pem;            // `tpm2_print -t TPMT_PUBLIC -f pem` of the public area
  base::Bytes creation_data;  // TPMS_CREATION_DATA
  base::Bytes attestation;    // TPMS_ATTEST of TPM2_CertifyCreation
  base::Bytes signature;      // TPMT_SIGNATURE over `attestation`
};

// Creates a restricted signing key (RSA 2048 RSASSA-SHA256 or ECC P-256 ECDSA-SHA256, name
// algorithm SHA-256) under a fresh storage primary, with creation data, and certifies its
// creation with itself. Files are left in the TPM's scratch directory under `kind`'s stem.
base::Result<AttestationKey> CreateAttestationKey(SoftwareTpm& tpm, KeyKind kind);

// The files of an AttestationKey in `dir`: ak_<stem>.public, .name, .pem, .creation, .attest
// and .sig.
// Creates the endorsement key (tpm2_createek, RSA 2048 or ECC P-256) as "ek.ctx" and returns
// its public key in PEM.
base::Result<std::string> CreateEndorsementKey(SoftwareTpm& tpm, KeyKind kind);

// Runs TPM2_ActivateCredential with the AK of `kind` and the endorsement key on a credential in
// tpm2-tools' file format; the recovered secret, or the TPM's refusal.
base::Result<base::Bytes> ActivateCredential(SoftwareTpm& tpm, KeyKind kind,
                                             base::ByteView credential, base::ByteView secret);

base::Result<AttestationKey> ReadAttestationKey(const std::string& dir, KeyKind kind);
base::Error WriteAttestationKey(const std::string& dir, KeyKind kind, const AttestationKey& key);

}  // namespace tpm::testing
