#include "crypto/digest.h"

#include <openssl/evp.h>

#include "crypto/internal.h"

namespace crypto {

std::size_t DigestSize(Hash hash) {
  switch (hash) {
    case Hash::kSha1: return 20;
    case Hash::kSha256: return 32;
    case Hash::kSha384: return 48;
    case Hash::kSha512: return 64;
    case Hash::kSha3_256: return 32;
    case Hash::kSha3_384: return 48;
    case Hash::kSha3_512: return 64;
  }
  return 0;
}

std::string_view HashName(Hash hash) {
  switch (hash) {
    case Hash::kSha1: return "SHA-1";
    case Hash::kSha256: return "SHA-256";
    case Hash::kSha384: return "SHA-384";
    case Hash::kSha512: return "SHA-512";
    case Hash::kSha3_256: return "SHA3-256";
    case Hash::kSha3_384: return "SHA3-384";
    case Hash::kSha3_512: return "SHA3-512";
  }
  return "unknown hash";
}

const EVP_MD* EvpMd(Hash hash) {
  switch (hash) {
    case Hash::kSha1: return EVP_sha1();
    case Hash::kSha256: return EVP_sha256();
    case Hash::kSha384: return EVP_sha384();
    case Hash::kSha512: return EVP_sha512();
    case Hash::kSha3_256: return EVP_sha3_256();
    case Hash::kSha3_384: return EVP_sha3_384();
    case Hash::kSha3_512: return EVP_sha3_512();
  }
  internal::Fatal("EvpMd of an unknown hash");
}

base::Bytes Digest(Hash hash, base::ByteView data) {
  base::Bytes out(DigestSize(hash));
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EvpMd(hash), nullptr) != 1 ||
      len != out.size()) {
    internal::Fatal("EVP_Digest");
  }
  return out;
}

void Hasher::Free::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Hasher::Hasher(Hash hash) : hash_(hash), ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EvpMd(hash), nullptr) != 1) {
    internal::Fatal("EVP_DigestInit_ex");
  }
}

Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::Update(base::ByteView data) {
  if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) {
    internal::Fatal("EVP_DigestUpdate");
  }
}

base::Bytes Hasher::Finish() {
  base::Bytes out(DigestSize(hash_));
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) != 1 || len != out.size() ||
      EVP_DigestInit_ex(ctx_.get(), EvpMd(hash_), nullptr) != 1) {
    internal::Fatal("EVP_DigestFinal_ex");
  }
  return out;
}

}  // namespace crypto
