/*
 * Resolves hash identifiers through one fixed table, kHashes, whose rows tie the library's number
 * to the TPM algorithm id and the crypto layer's value. Names, sizes and digests start from a Hash
 * and go through Find, while the two From functions scan the table by id or number. A hash without
 * a row is unknown to all of them.
 */
#include "attestation/hash.h"

#include "base/format.h"
#include "crypto/digest.h"

namespace attestation {
namespace {

struct HashRow {
  Hash hash;
  std::uint16_t tpm_alg;
  crypto::Hash crypto_hash;
};

// Lookups return the first matching row, so a hash or TPM id must not appear twice.
constexpr HashRow kHashes[] = {
    {Hash::kSHA1, 0x0004, crypto::Hash::kSha1},
    {Hash::kSHA256, 0x000B, crypto::Hash::kSha256},
    {Hash::kSHA384, 0x000C, crypto::Hash::kSha384},
    {Hash::kSHA512, 0x000D, crypto::Hash::kSha512},
    {Hash::kSHA3_256, 0x0027, crypto::Hash::kSha3_256},
    {Hash::kSHA3_384, 0x0028, crypto::Hash::kSha3_384},
    {Hash::kSHA3_512, 0x0029, crypto::Hash::kSha3_512},
};

const HashRow* Find(Hash hash) {
  for (const auto& row : kHashes) {
    if (row.hash == hash) return &row;
  }
  return nullptr;
}

}  // namespace

std::string HashName(Hash hash) {
  const HashRow* row = Find(hash);
  if (row == nullptr) return base::Sprintf("unknown hash value %d", static_cast<int>(hash));
  return std::string(crypto::HashName(row->crypto_hash));
}

std::size_t HashSize(Hash hash) {
  const HashRow* row = Find(hash);
  return row == nullptr ? 0 : crypto::DigestSize(row->crypto_hash);
}

base::Result<Hash> HashFromAlgorithm(std::uint16_t tpm_alg) {
  for (const auto& row : kHashes) {
    if (row.tpm_alg == tpm_alg) return row.hash;
  }
  return base::Fail(base::Errorf("hash algorithm not supported: 0x%x", tpm_alg));
}

base::Result<Hash> HashFromNumber(std::uint32_t number) {
  for (const auto& row : kHashes) {
    // Compares numbers instead of casting the input to Hash, so 4, which no row has, fails rather
    // than becoming an enum value without a row.
    if (static_cast<std::uint32_t>(row.hash) == number) return row.hash;
  }
  return base::Fail(base::Errorf("unknown hash value %d", number));
}

base::Result<crypto::Hash> CryptoHashOf(Hash hash) {
  const HashRow* row = Find(hash);
  if (row == nullptr) return base::Fail(base::Errorf("unknown hash value %d", static_cast<int>(hash)));
  return row->crypto_hash;
}

base::Result<base::Bytes> Digest(Hash hash, std::initializer_list<base::ByteView> parts) {
  auto crypto_hash = CryptoHashOf(hash);
  if (!crypto_hash) return base::Fail(crypto_hash.error());
  // Both paths give the same digest for one part. Parts are joined without separators: "ab", "c"
  // and "a", "bc" hash alike.
  if (parts.size() == 1) return crypto::Digest(*crypto_hash, *parts.begin());
  crypto::Hasher hasher(*crypto_hash);
  for (base::ByteView part : parts) hasher.Update(part);
  return hasher.Finish();
}

}  // namespace attestation
