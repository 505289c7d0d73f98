// Message digests (SHA-1, SHA-2, SHA-3) over OpenSSL's EVP interface: one-shot and incremental.
//
// Pure functions; a Hasher is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/bytes.h"

struct evp_md_st;
struct evp_md_ctx_st;

namespace crypto {

enum class Hash { kSha1, kSha256, kSha384, kSha512, kSha3_256, kSha3_384, kSha3_512 };

// The digest length in bytes (20, 32, 48, 64, 32, 48, 64).
std::size_t DigestSize(Hash hash);
// The conventional name: "SHA-1", "SHA-256", ..., "SHA3-512".
std::string_view HashName(Hash hash);
// OpenSSL's descriptor of the hash, for the other files of this package.
const evp_md_st* EvpMd(Hash hash);

// The digest of `data`.
base::Bytes Digest(Hash hash, base::ByteView data);

// Computes a digest over data given in pieces.
class Hasher {
 public:
  explicit Hasher(Hash hash);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

  Hash hash() const { return hash_; }
  // Appends `data` to the message.
  void Update(base::ByteView data);
  // The digest of everything given since construction or the last Finish; starts afresh.
  base::Bytes Finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  Hash hash_;
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace crypto
