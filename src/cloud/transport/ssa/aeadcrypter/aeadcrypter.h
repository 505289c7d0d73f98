// The AEAD crypters that protect the records of an agent-run TLS 1.3 session: AES-GCM with a
// 16- or 32-byte key and ChaCha20-Poly1305 (RFC 8439), each with a 12-byte nonce and a 16-byte
// tag appended to the ciphertext.
//
// A crypter is immutable after creation and safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/result.h"

namespace crypto {
class Aead;
}

namespace cloud::transport::ssa::aeadcrypter {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

class SSAAEADCrypter {
 public:
  // Made by NewAESGCM and NewChachaPoly, which check the key first.
  explicit SSAAEADCrypter(std::unique_ptr<crypto::Aead> aead);
  ~SSAAEADCrypter();
  SSAAEADCrypter(const SSAAEADCrypter&) = delete;
  SSAAEADCrypter& operator=(const SSAAEADCrypter&) = delete;

  // Appends the ciphertext of `plaintext` and its tag to `dst` (no allocation when `dst` has
  // the spare capacity). `plaintext` may be part of what `dst` holds.
  base::Error Encrypt(base::Bytes& dst, base::ByteView plaintext, base::ByteView nonce,
                      base::ByteView aad) const;
  // Appends the plaintext of `ciphertext` (which ends with its tag) to `dst`; on failure, "message
  // auth failed: %v" and `dst` as it was.
  base::Error Decrypt(base::Bytes& dst, base::ByteView ciphertext, base::ByteView nonce,
                      base::ByteView aad) const;
  // In place: `record` holds the plaintext followed by TagSize() bytes of room for the tag.
  base::Error EncryptInPlace(std::span<std::uint8_t> record, base::ByteView nonce, base::ByteView aad) const;
  // In place: `record` holds the ciphertext and its tag; the plaintext's length on success.
  base::Result<std::size_t> DecryptInPlace(std::span<std::uint8_t> record, base::ByteView nonce,
                                           base::ByteView aad) const;
  std::size_t TagSize() const { return kTagSize; }

 private:
  std::unique_ptr<crypto::Aead> aead_;  // the one keyed platform AEAD
};

// AES-GCM; the key must be 16 or 32 bytes, else "%d or %d bytes, given: %d".
base::Result<std::unique_ptr<SSAAEADCrypter>> NewAESGCM(base::ByteView key);
// ChaCha20-Poly1305; the key must be 32 bytes, else "%d bytes, given: %d".
base::Result<std::unique_ptr<SSAAEADCrypter>> NewChachaPoly(base::ByteView key);

}  // namespace cloud::transport::ssa::aeadcrypter
