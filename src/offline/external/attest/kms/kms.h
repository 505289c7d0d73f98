// RSA-PSS checks of the provider's signatures against the tool's built-in public keys.
//
// The scheme is RSASSA-PSS with SHA-256 for the message and MGF1, a 32-byte salt and a
// signature as long as the modulus; keys are PEM texts holding a PKIX RSA public key whose DER
// is consumed whole. Pure functions (VerifyPSSSignature writes one product-log line); any thread.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "offline/external/attest/keys/keys.h"

namespace offline::external::attest::kms {

// Checks `signature` over the SHA-256 `digest` with the key in the PEM text `key_pem` (the
// first PEM block, whatever its label). Failures: "pem block is nil for key %q",
// "x509.ParsePKIXPublicKey: %v", "key %q is not a RSA key", "rsa.VerifyPSS: %v".
base::Error ValidateRSASignOfHashPSS(std::string_view key_pem, base::ByteView signature, base::ByteView digest);

// ValidateRSASignOfHashPSS over the SHA-256 digest of `data`.
base::Error ValidateRSASignPSS(std::string_view key_pem, base::ByteView signature, base::ByteView data);

// Hashes `data` once and tries the keys in order; the first that verifies ends the check.
// Failure (also for an empty list): "signature could not be verified".
base::Error VerifyPSSSignature(base::ByteView signature, base::ByteView data, const keys::KeyList& keys);

// VerifyPSSSignature over the SHA-256 `digest` of the data, for data hashed as it arrived.
base::Error VerifyPSSSignatureOfHash(base::ByteView signature, base::ByteView digest, const keys::KeyList& keys);

}  // namespace offline::external::attest::kms
