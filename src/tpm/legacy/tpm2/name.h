// TPM names (the content of a TPM2B_NAME): empty, a handle, or a digest with its algorithm.
//
// Thread-safe: values and pure functions.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "tpm/legacy/tpm2/algorithm.h"
#include "tpm/tpmutil/pack.h"
#include "tpm/tpmutil/reader.h"

namespace tpm::legacy::tpm2 {

struct Public;

// TPMT_HA: a digest and its algorithm; `Value` has exactly the digest size of `Alg`.
struct HashValue {
  Algorithm Alg;
  base::Bytes Value;
};

// An empty name has neither field; a 4-byte name is a handle; any other is a digest.
struct Name {
  std::optional<tpmutil::Handle> Handle;
  std::optional<HashValue> Digest;

  // Whether the digest equals the computed name digest of `pub` (same length, same bytes); the
  // digest algorithms are not compared. Fails for a name without a digest.
  base::Result<bool> MatchesPublic(const Public& pub) const;
};

// Reads one TPM2B_NAME from `r`.
base::Result<Name> DecodeName(tpmutil::Reader& r);

}  // namespace tpm::legacy::tpm2
