// A TPM attestation key stand-in for fuzz targets: an RSA-2048 or ECC P-256 key made once per
// process, its public area (TPMT_PUBLIC with a SHA-256 signing scheme, on a template the caller
// may vary) and TPMT_SIGNATURE encodings of its signatures. Lets a target sign what the fuzzer
// wrote, so that the checks after a signature check are reached.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "crypto/digest.h"
#include "crypto/keys.h"
#include "crypto/signature.h"
#include "tpm/legacy/tpm2/public.h"

namespace fuzz {

class TpmSigner {
 public:
  // The process's key of that kind.
  static const TpmSigner& Rsa();
  static const TpmSigner& Ecc();

  // `base` (its type, parameters and key replaced) describing this key, signing with SHA-256.
  tpm::legacy::tpm2::Public Area(tpm::legacy::tpm2::Public base = {}) const;
  // The TPMT_SIGNATURE of the SHA-256 digest of `data`.
  base::Bytes Sign(base::ByteView data) const;

 private:
  explicit TpmSigner(crypto::PrivateKey key) : key_(std::move(key)) {}
  crypto::PrivateKey key_;
};

}  // namespace fuzz
