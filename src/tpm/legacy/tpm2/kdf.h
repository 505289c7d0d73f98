// The TPM's key-derivation functions: KDFa (NIST SP 800-108 counter mode with HMAC) and KDFe
// (the NIST SP 800-56A concatenation KDF), as credential protection uses them.
//
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/digest.h"
#include "tpm/legacy/tpm2/algorithm.h"

namespace tpm::legacy::tpm2 {

// (bits + 7) / 8 bytes of KDFa under the hash `alg` names; fails when it names no hash.
base::Result<base::Bytes> KDFa(Algorithm alg, base::ByteView key, std::string_view label,
                               base::ByteView context_u, base::ByteView context_v, int bits);
base::Bytes KDFaHash(crypto::Hash hash, base::ByteView key, std::string_view label,
                     base::ByteView context_u, base::ByteView context_v, int bits);

// (bits + 7) / 8 bytes of KDFe under the hash `alg` names; fails when it names no hash.
base::Result<base::Bytes> KDFe(Algorithm alg, base::ByteView z, std::string_view use,
                               base::ByteView party_u_info, base::ByteView party_v_info, int bits);
base::Bytes KDFeHash(crypto::Hash hash, base::ByteView z, std::string_view use,
                     base::ByteView party_u_info, base::ByteView party_v_info, int bits);

}  // namespace tpm::legacy::tpm2
