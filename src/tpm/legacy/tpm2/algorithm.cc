#include "tpm/legacy/tpm2/algorithm.h"

#include <string_view>

#include "base/format.h"

namespace tpm::legacy::tpm2 {
namespace {

struct AlgorithmName {
  std::uint16_t value;
  std::string_view name;
};

constexpr AlgorithmName kAlgorithmNames[] = {
    {0x0000, "AlgUnknown"}, {0x0001, "RSA"},       {0x0004, "SHA1"},     {0x0005, "HMAC"},
    {0x0006, "AES"},        {0x0008, "KeyedHash"}, {0x000A, "XOR"},      {0x000B, "SHA256"},
    {0x000C, "SHA384"},     {0x000D, "SHA512"},    {0x0010, "AlgNull"},  {0x0014, "RSASSA"},
    {0x0015, "RSAES"},      {0x0016, "RSAPSS"},    {0x0017, "OAEP"},     {0x0018, "ECDSA"},
    {0x0019, "ECDH"},       {0x001A, "ECDAA"},     {0x0021, "KDF2"},     {0x0023, "ECC"},
    {0x0025, "SymCipher"},  {0x0027, "SHA3_256"},  {0x0028, "SHA3_384"}, {0x0029, "SHA3_512"},
    {0x0040, "CTR"},        {0x0041, "OFB"},       {0x0042, "CBC"},      {0x0043, "CFB"},
    {0x0044, "ECB"},
};

}  // namespace

std::string Algorithm::String() const {
  for (const AlgorithmName& n : kAlgorithmNames) {
    if (n.value == value) return std::string(n.name);
  }
  return base::Sprintf("Alg?<%d>", value);
}

}  // namespace tpm::legacy::tpm2
