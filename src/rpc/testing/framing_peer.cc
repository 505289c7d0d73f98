/*
 * Gives frame code a peer that needs no network. What a sender puts into a CollectingWriter can be
 * taken with Written and replayed by a ReplayReader, and because the keys are constants another
 * TestSecurity can verify and decrypt it.
 */
#include "rpc/testing/framing_peer.h"

#include <algorithm>
#include <cstring>

#include "base/eof.h"
#include "crypto/hmac.h"

namespace rpc::testing {
namespace {

// Thirteen bytes are listed here and in the next key; the language fills the other 19 with zero.
constexpr std::uint8_t kSigningKey[32] = {'f', 'r', 'a', 'm', 'e', ' ', 's', 'i', 'g', 'n', 'i', 'n', 'g'};
constexpr std::uint8_t kSealingKey[32] = {'f', 'r', 'a', 'm', 'e', ' ', 's', 'e', 'a', 'l', 'i', 'n', 'g'};

}  // namespace

TestSecurity::TestSecurity() : aead_(*crypto::Aead::New(crypto::AeadAlgorithm::kAes256Gcm, kSealingKey)) {}

base::Result<base::Bytes> TestSecurity::Sign(base::ByteView data) {
  return crypto::Hmac(crypto::Hash::kSha256, kSigningKey, data);
}

base::Error TestSecurity::Verify(base::ByteView data, base::ByteView signature) {
  if (!crypto::ConstantTimeEqual(crypto::Hmac(crypto::Hash::kSha256, kSigningKey, data), signature)) {
    return base::Error("test security: bad signature");
  }
  return {};
}

base::Result<base::Bytes> TestSecurity::Encrypt(base::ByteView plaintext) {
  // Nonce, body and tag lie in one buffer and the body is sealed in place: 5 bytes of plaintext
  // give 12 + 5 + 16 = 33.
  base::Bytes out(crypto::Aead::kNonceSize + plaintext.size() + crypto::Aead::kTagSize);
  {
    std::lock_guard lock(mu_);
    // The lock covers the counter alone: concurrent callers draw different values, then copy and
    // seal without holding it.
    const std::uint64_t n = ++nonce_counter_;
    std::memcpy(out.data(), &n, sizeof n);
  }
  const std::span<std::uint8_t> nonce(out.data(), crypto::Aead::kNonceSize);
  const std::span<std::uint8_t> body(out.data() + nonce.size(), plaintext.size());
  // An empty view may have a null pointer, which memcpy does not allow even for size 0.
  if (!plaintext.empty()) std::memcpy(body.data(), plaintext.data(), plaintext.size());
  if (base::Error err = aead_->Seal(nonce, {}, body, std::span(out).last(crypto::Aead::kTagSize))) {
    return std::unexpected(err);
  }
  return out;
}

base::Result<std::optional<base::Bytes>> TestSecurity::Decrypt(base::ByteView ciphertext) {
  // At least 28 bytes keep nonce and tag from overlapping; exactly 28 leave an empty body.
  if (ciphertext.size() < crypto::Aead::kNonceSize + crypto::Aead::kTagSize) {
    return std::unexpected(base::Error("test security: ciphertext too short"));
  }
  const base::ByteView nonce = ciphertext.first(crypto::Aead::kNonceSize);
  const base::ByteView tag = ciphertext.last(crypto::Aead::kTagSize);
  base::Bytes body(ciphertext.begin() + nonce.size(), ciphertext.end() - tag.size());
  if (base::Error err = aead_->Open(nonce, {}, body, tag)) return std::unexpected(err);
  return std::optional<base::Bytes>(std::move(body));
}

base::Result<base::Bytes> TestSecurity::DecryptWithPeer(base::ByteView ciphertext, std::int64_t /*delegation*/,
                                                        rpctypes::Peer* /*peer*/) {
  auto plain = Decrypt(ciphertext);
  if (!plain) return std::unexpected(plain.error());
  // Decrypt returns a filled optional whenever it succeeds, so the second dereference holds.
  return std::move(**plain);
}

base::Result<std::size_t> ReplayReader::Read(std::span<std::uint8_t> buf) {
  largest_ = std::max(largest_, buf.size());
  if (at_ == bytes_.size()) return std::unexpected(base::Error(base::kErrEOF));
  std::size_t n = std::min(buf.size(), bytes_.size() - at_);
  // Ten bytes with chunk 4 and a large buffer arrive as 4, 4 and 2; the next Read reports the end.
  if (chunk_ > 0) n = std::min(n, chunk_);
  std::memcpy(buf.data(), bytes_.data() + at_, n);
  at_ += n;
  return n;
}

base::Error CollectingWriter::Write(base::ByteView frame) {
  std::lock_guard lock(mu_);
  if (fail_) return fail_;
  written_.insert(written_.end(), frame.begin(), frame.end());
  return {};
}

base::Bytes CollectingWriter::Written() {
  std::lock_guard lock(mu_);
  return written_;
}

void CollectingWriter::FailWith(base::Error err) {
  std::lock_guard lock(mu_);
  // Stays in force until replaced; an empty error lets writes through again.
  fail_ = std::move(err);
}

TestConn::TestConn(Side side, std::int32_t maxFormat) : side_(side), max_format_(maxFormat) {}

}  // namespace rpc::testing
