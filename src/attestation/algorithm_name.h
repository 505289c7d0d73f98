// The printable names of TPM algorithm ids ("SHA256", "RSA", ..., "Alg?<N>" for an id without
// a name), as error texts of the attestation library print them.
//
// A pure function over a fixed table; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace attestation {

std::string AlgorithmName(std::uint16_t tpm_alg);

}  // namespace attestation
