/*
 * Maps TPM algorithm and curve numbers to names, digests and OpenSSL curve identifiers by linear
 * search through small constant tables. A number without a row is handled differently by each
 * lookup: the name falls back to a printed number, the digest lookup returns an error and the
 * curve lookup returns nothing.
 */
#include "tpm/legacy/tpm2/algorithm.h"

#include <string_view>

#include "base/format.h"
#include "crypto/keys.h"

namespace tpm::legacy::tpm2 {
namespace {

struct AlgorithmName {
  std::uint16_t value;
  std::string_view name;
};

// A constant added to the header also needs a row here, or it prints as a number: 0x0026 has no
// row and gives "Alg?<38>".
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

struct HashRow {
  std::uint16_t value;
  crypto::Hash hash;
};

// Only plain digests belong here. HMAC (0x0005) has a name above but no row here, so Hash() fails
// for it.
constexpr HashRow kHashes[] = {
    {0x0004, crypto::Hash::kSha1},     {0x000B, crypto::Hash::kSha256},
    {0x000C, crypto::Hash::kSha384},   {0x000D, crypto::Hash::kSha512},
    {0x0027, crypto::Hash::kSha3_256}, {0x0028, crypto::Hash::kSha3_384},
    {0x0029, crypto::Hash::kSha3_512},
};

struct CurveRow {
  EllipticCurve curve;
  int nid;
};

constexpr CurveRow kCurves[] = {
    {EllipticCurve::kNistP224, 713},  // NID_secp224r1
    {EllipticCurve::kNistP256, crypto::kNidP256},
    {EllipticCurve::kNistP384, crypto::kNidP384},
    {EllipticCurve::kNistP521, crypto::kNidP521},
};

}  // namespace

base::Result<crypto::Hash> Algorithm::Hash() const {
  for (const HashRow& row : kHashes) {
    if (row.value == value) return row.hash;
  }
  return base::Fail(base::Errorf("hash algorithm not supported: 0x%x", value));
}

std::optional<int> LookupCurve(EllipticCurve curve) {
  for (const CurveRow& row : kCurves) {
    if (row.curve == curve) return row.nid;
  }
  // The enum can hold any 16-bit number, such as 0x0010 cast from input, so values outside the
  // named curves do reach this line.
  return std::nullopt;
}

std::string Algorithm::String() const {
  for (const AlgorithmName& n : kAlgorithmNames) {
    if (n.value == value) return std::string(n.name);
  }
  return base::Sprintf("Alg?<%d>", value);
}

}  // namespace tpm::legacy::tpm2
