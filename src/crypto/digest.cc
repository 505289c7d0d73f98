#include "crypto/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "crypto/internal.h"

namespace crypto {
namespace {

// Long inputs are hashed in pieces of this size, each while the next is fetched into the cache
// (the hash instructions stall on data streamed from memory: prefetched, a 512 MiB artefact
// hashes about a fifth faster than in one call).
constexpr std::size_t kPiece = 4096;
constexpr std::size_t kCacheLine = 64;

void Prefetch(base::ByteView data) {
  for (std::size_t at = 0; at < data.size(); at += kCacheLine) __builtin_prefetch(data.data() + at);
}

// The hash's implementation, fetched from OpenSSL's providers once per process. EVP_sha256()
// and the like are fetched anew by every digest they start, under the provider store's lock,
// which costs several times the hashing of a short input such as an event-log record.
const EVP_MD* FetchedMd(Hash hash) {
  static const auto* const fetched = [] {
    static constexpr Hash kAll[] = {Hash::kSha1,     Hash::kSha256,   Hash::kSha384,  Hash::kSha512,
                                    Hash::kSha3_256, Hash::kSha3_384, Hash::kSha3_512};
    auto* mds = new std::array<EVP_MD*, std::size(kAll)>();
    for (Hash h : kAll) {
      EVP_MD* md = EVP_MD_fetch(nullptr, EVP_MD_get0_name(EvpMd(h)), nullptr);
      if (md == nullptr) internal::Fatal("EVP_MD_fetch");
      (*mds)[static_cast<std::size_t>(h)] = md;
    }
    return mds;
  }();
  return (*fetched)[static_cast<std::size_t>(hash)];
}

// Hashes `data` into `ctx` in pieces, each while the next is fetched into the cache.
void UpdatePieces(EVP_MD_CTX* ctx, base::ByteView data) {
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    const base::ByteView piece = data.subspan(at, std::min(kPiece, data.size() - at));
    const base::ByteView rest = data.subspan(at + piece.size());
    Prefetch(rest.first(std::min(kPiece, rest.size())));
    if (EVP_DigestUpdate(ctx, piece.data(), piece.size()) != 1) internal::Fatal("EVP_DigestUpdate");
  }
}

void Final(EVP_MD_CTX* ctx, base::Bytes& out) {
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != out.size()) internal::Fatal("EVP_DigestFinal_ex");
}

// This thread's context for one-shot digests (making and freeing one per digest costs more than
// hashing an event-log record).
EVP_MD_CTX* ThreadContext() {
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx) internal::Fatal("EVP_MD_CTX_new");
  return ctx.get();
}

}  // namespace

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
  EVP_MD_CTX* ctx = ThreadContext();
  if (EVP_DigestInit_ex(ctx, FetchedMd(hash), nullptr) != 1) internal::Fatal("EVP_DigestInit_ex");
  UpdatePieces(ctx, data);
  base::Bytes out(DigestSize(hash));
  Final(ctx, out);
  return out;
}

void Hasher::Free::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Hasher::Hasher(Hash hash) : hash_(hash), ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), FetchedMd(hash), nullptr) != 1) {
    internal::Fatal("EVP_DigestInit_ex");
  }
}

Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::Update(base::ByteView data) { UpdatePieces(ctx_.get(), data); }

base::Bytes Hasher::Finish() {
  base::Bytes out(DigestSize(hash_));
  Final(ctx_.get(), out);
  if (EVP_DigestInit_ex(ctx_.get(), FetchedMd(hash_), nullptr) != 1) internal::Fatal("EVP_DigestInit_ex");
  return out;
}

}  // namespace crypto
