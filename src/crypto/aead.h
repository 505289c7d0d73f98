// Authenticated encryption with associated data: AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305
// (RFC 8439), each with a 12-byte nonce and a 16-byte tag, sealing and opening in place.
//
// An Aead holds one keyed OpenSSL context and no copy of the key; the context is freed (and its
// key schedule wiped) with the object. Safe from any thread: calls on one object take its lock
// in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace crypto {

enum class AeadAlgorithm { kAes128Gcm, kAes256Gcm, kChaCha20Poly1305 };

// The text of every failed Open: the tag does not match the data, nonce and additional data.
inline constexpr base::Sentinel kErrAeadOpen{"crypto: message authentication failed"};

class Aead {
 public:
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kTagSize = 16;

  // The algorithm's key size: 16 for AES-128-GCM, 32 for the other two.
  static std::size_t KeySize(AeadAlgorithm algorithm);
  // Fails when `key` is not KeySize(algorithm) bytes long.
  static base::Result<std::unique_ptr<Aead>> New(AeadAlgorithm algorithm, base::ByteView key);
  ~Aead();
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  AeadAlgorithm algorithm() const { return algorithm_; }

  // Encrypts `data` in place and writes the tag to `tag`.
  // REQUIRES: nonce.size() == kNonceSize (else an error), tag.size() == kTagSize.
  base::Error Seal(base::ByteView nonce, base::ByteView aad, std::span<std::uint8_t> data,
                   std::span<std::uint8_t> tag) const;
  // Decrypts `data` in place when `tag` authenticates it; otherwise returns kErrAeadOpen and
  // leaves `data` zeroed, so no unauthenticated plaintext survives.
  base::Error Open(base::ByteView nonce, base::ByteView aad, std::span<std::uint8_t> data,
                   base::ByteView tag) const;

 private:
  struct State;
  Aead(AeadAlgorithm algorithm, std::unique_ptr<State> state);
  base::Error Run(bool seal, base::ByteView nonce, base::ByteView aad, std::span<std::uint8_t> data,
                  std::span<std::uint8_t> tag) const;

  AeadAlgorithm algorithm_;
  std::unique_ptr<State> state_;  // the keyed context and the lock that serialises its use
};

}  // namespace crypto
