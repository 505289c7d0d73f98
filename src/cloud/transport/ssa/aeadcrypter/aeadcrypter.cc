/*
 * Seals and opens records with one keyed AEAD, either appending to a buffer or in place. The
 * factories check the key length, then Make builds the platform AEAD and hands its ownership to
 * the crypter. Encrypt and Decrypt are the in-place methods with a copy in front: they grow the
 * destination, move the input to its end, work on that tail and cut the buffer to its final size.
 * A record is text followed by a 16-byte tag throughout.
 */
#include "cloud/transport/ssa/aeadcrypter/aeadcrypter.h"

#include <cstring>

#include "base/format.h"
#include "crypto/aead.h"

namespace cloud::transport::ssa::aeadcrypter {
namespace {

base::Error CheckNonce(base::ByteView nonce) {
  if (nonce.size() != kNonceSize) {
    return base::Errorf("nonce size must be %d bytes. received: %d", kNonceSize, nonce.size());
  }
  return base::Error();
}

// Grows `dst` by `grow` bytes and returns where `in` now lies: `in` may be part of what `dst`
// holds, which the growth may move.
const std::uint8_t* GrowKeeping(base::Bytes& dst, std::size_t grow, base::ByteView in) {
  // The position is taken as an offset before the resize, because a reallocation would leave the
  // old pointer dangling. An input outside the buffer keeps its own address.
  const std::uint8_t* begin = dst.data();
  bool inside = !in.empty() && in.data() >= begin && in.data() < begin + dst.size();
  std::size_t offset = inside ? static_cast<std::size_t>(in.data() - begin) : 0;
  dst.resize(dst.size() + grow);
  return inside ? dst.data() + offset : in.data();
}

base::Result<std::unique_ptr<SSAAEADCrypter>> Make(crypto::AeadAlgorithm algorithm, base::ByteView key) {
  auto aead = crypto::Aead::New(algorithm, key);
  if (!aead) return base::Fail(aead.error());
  return std::make_unique<SSAAEADCrypter>(std::move(*aead));
}

}  // namespace

SSAAEADCrypter::SSAAEADCrypter(std::unique_ptr<crypto::Aead> aead) : aead_(std::move(aead)) {}
SSAAEADCrypter::~SSAAEADCrypter() = default;

base::Result<std::unique_ptr<SSAAEADCrypter>> NewAESGCM(base::ByteView key) {
  // 24 bytes, a valid AES key length elsewhere, is refused here; past this check the size alone
  // picks between the two AES variants.
  if (key.size() != 16 && key.size() != 32) {
    return base::Fail(base::Errorf("%d or %d bytes, given: %d", 16, 32, key.size()));
  }
  return Make(key.size() == 16 ? crypto::AeadAlgorithm::kAes128Gcm : crypto::AeadAlgorithm::kAes256Gcm, key);
}

base::Result<std::unique_ptr<SSAAEADCrypter>> NewChachaPoly(base::ByteView key) {
  if (key.size() != 32) return base::Fail(base::Errorf("%d bytes, given: %d", 32, key.size()));
  return Make(crypto::AeadAlgorithm::kChaCha20Poly1305, key);
}

base::Error SSAAEADCrypter::Encrypt(base::Bytes& dst, base::ByteView plaintext, base::ByteView nonce,
                                    base::ByteView aad) const {
  // EncryptInPlace checks the nonce again, but checking first means a bad one is refused before
  // the buffer grows or its storage moves.
  if (base::Error err = CheckNonce(nonce)) return err;
  std::size_t at = dst.size(), n = plaintext.size();
  // With 2 bytes in the buffer and 3 of plaintext, the buffer grows to 21: the text goes to offset
  // 2 and the tag to offset 5.
  const std::uint8_t* in = GrowKeeping(dst, n + kTagSize, plaintext);
  // An empty plaintext may carry a null pointer, which memmove must not be given even for zero
  // bytes.
  if (n > 0) std::memmove(dst.data() + at, in, n);
  if (base::Error err = EncryptInPlace(std::span(dst).subspan(at), nonce, aad)) {
    // Drops the tail again, so the caller gets back the content it came with.
    dst.resize(at);
    return err;
  }
  return base::Error();
}

base::Error SSAAEADCrypter::Decrypt(base::Bytes& dst, base::ByteView ciphertext, base::ByteView nonce,
                                    base::ByteView aad) const {
  if (base::Error err = CheckNonce(nonce)) return err;
  // Too short to hold a tag. It reports the same error as a failed tag check, and returning here
  // also means the copy below has at least 16 bytes.
  if (ciphertext.size() < kTagSize) return base::Errorf("message auth failed: %w", crypto::kErrAeadOpen);
  std::size_t at = dst.size(), n = ciphertext.size();
  // The whole record is copied, tag included, and opened where it lands.
  const std::uint8_t* in = GrowKeeping(dst, n, ciphertext);
  std::memmove(dst.data() + at, in, n);
  auto opened = DecryptInPlace(std::span(dst).subspan(at), nonce, aad);
  // One byte held and a 19-byte record make 20 bytes; opening yields 3, so 4 remain and the tag is
  // cut off. On failure the whole tail goes.
  dst.resize(opened ? at + *opened : at);
  if (!opened) return opened.error();
  return base::Error();
}

base::Error SSAAEADCrypter::EncryptInPlace(std::span<std::uint8_t> record, base::ByteView nonce,
                                           base::ByteView aad) const {
  if (base::Error err = CheckNonce(nonce)) return err;
  if (record.size() < kTagSize) return base::Errorf("ssa: a record of %d bytes has no room for its tag", record.size());
  // The size check above keeps this subtraction from wrapping around. A 16-byte record is allowed
  // and means an empty text with just its tag.
  std::size_t n = record.size() - kTagSize;
  return aead_->Seal(nonce, aad, record.first(n), record.subspan(n));
}

base::Result<std::size_t> SSAAEADCrypter::DecryptInPlace(std::span<std::uint8_t> record, base::ByteView nonce,
                                                         base::ByteView aad) const {
  if (base::Error err = CheckNonce(nonce)) return base::Fail(err);
  if (record.size() < kTagSize) return base::Fail(base::Errorf("message auth failed: %w", crypto::kErrAeadOpen));
  std::size_t n = record.size() - kTagSize;
  // The text is opened where it lies, and the tag bytes stay behind it; the returned length tells
  // the caller where the plaintext ends.
  if (base::Error err = aead_->Open(nonce, aad, record.first(n), record.subspan(n))) {
    return base::Fail(base::Errorf("message auth failed: %w", err));
  }
  return n;
}

}  // namespace cloud::transport::ssa::aeadcrypter
