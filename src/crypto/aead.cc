/*
 * Encrypts and decrypts in place with authentication, through OpenSSL's EVP interface. New sets
 * the key once in a context that the object keeps; Seal and Open check the tag's length and hand
 * over to Run, which sets nonce and direction, feeds the additional data, then the data, and
 * finally makes or checks the tag. A mutex lets one operation at a time use the context. Data
 * whose tag does not match is wiped before the error is returned.
 */
#include "crypto/aead.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>

#include "base/format.h"
#include "crypto/internal.h"
#include "crypto/wipe.h"

namespace crypto {

struct Aead::State {
  struct Free {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx;
  // One OpenSSL context carries the state of one operation at a time.
  std::mutex mu;
};

std::size_t Aead::KeySize(AeadAlgorithm algorithm) {
  // 16 bytes for AES-128; AES-256 and ChaCha20 both take 32.
  return algorithm == AeadAlgorithm::kAes128Gcm ? 16 : 32;
}

base::Result<std::unique_ptr<Aead>> Aead::New(AeadAlgorithm algorithm, base::ByteView key) {
  if (key.size() != KeySize(algorithm)) {
    return base::Fail(base::Errorf("crypto: aead: key of %d bytes, want %d", key.size(), KeySize(algorithm)));
  }
  const EVP_CIPHER* cipher = algorithm == AeadAlgorithm::kAes128Gcm   ? EVP_aes_128_gcm()
                             : algorithm == AeadAlgorithm::kAes256Gcm ? EVP_aes_256_gcm()
                                                                      : EVP_chacha20_poly1305();
  auto state = std::make_unique<State>();
  state->ctx.reset(EVP_CIPHER_CTX_new());
  // Failing to allocate the context is fatal, while a failed keying is returned to the caller.
  if (!state->ctx) internal::Fatal("EVP_CIPHER_CTX_new");
  // Keyed once; each operation then sets only its nonce and direction.
  if (EVP_CipherInit_ex(state->ctx.get(), cipher, nullptr, key.data(), nullptr, 1) != 1) {
    return base::Fail(base::Errorf("crypto: aead: %s", internal::OpenSslErrors()));
  }
  return std::unique_ptr<Aead>(new Aead(algorithm, std::move(state)));
}

Aead::Aead(AeadAlgorithm algorithm, std::unique_ptr<State> state)
    : algorithm_(algorithm), state_(std::move(state)) {}

// Defined here because destroying the unique_ptr needs the complete State.
Aead::~Aead() = default;

base::Error Aead::Seal(base::ByteView nonce, base::ByteView aad, std::span<std::uint8_t> data,
                       std::span<std::uint8_t> tag) const {
  if (tag.size() != kTagSize) return base::Errorf("crypto: aead: tag room of %d bytes, want %d", tag.size(), kTagSize);
  return Run(true, nonce, aad, data, tag);
}

base::Error Aead::Open(base::ByteView nonce, base::ByteView aad, std::span<std::uint8_t> data,
                       base::ByteView tag) const {
  if (tag.size() != kTagSize) {
    // A tag of the wrong length is treated like one that does not match: the same error, and no
    // data left behind.
    Wipe(data);
    return kErrAeadOpen;
  }
  // A copy, because Run takes a writable span: sealing writes the tag through it.
  std::array<std::uint8_t, kTagSize> expected;
  std::copy(tag.begin(), tag.end(), expected.begin());
  return Run(false, nonce, aad, data, expected);
}

base::Error Aead::Run(bool seal, base::ByteView nonce, base::ByteView aad, std::span<std::uint8_t> data,
                      std::span<std::uint8_t> tag) const {
  if (nonce.size() != kNonceSize) {
    return base::Errorf("crypto: aead: nonce of %d bytes, want %d", nonce.size(), kNonceSize);
  }
  // OpenSSL takes lengths as int, so a larger size would not survive the casts below.
  if (data.size() > static_cast<std::size_t>(INT_MAX) || aad.size() > static_cast<std::size_t>(INT_MAX)) {
    return base::Errorf("crypto: aead: input of %d bytes is too long", std::max(data.size(), aad.size()));
  }
  // OpenSSL refuses null pointers even with length 0.
  std::uint8_t empty = 0;
  std::uint8_t* io = data.empty() ? &empty : data.data();
  std::lock_guard lock(state_->mu);
  EVP_CIPHER_CTX* ctx = state_->ctx.get();
  int len = 0;
  // Null cipher and key keep those set by New. The order is fixed: nonce, then additional data
  // (marked by the null output), then data. When opening, the expected tag must be in place before
  // the final call.
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), seal ? 1 : 0) != 1 ||
      (!aad.empty() && EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_CipherUpdate(ctx, io, &len, io, static_cast<int>(data.size())) != 1 ||
      (!seal && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1)) {
    // Part of the data may already have been decrypted in place.
    if (!seal) Wipe(data);
    return base::Errorf("crypto: aead: %s", internal::OpenSslErrors());
  }
  int tail = 0;
  // When opening, this is where the tag is checked. The plaintext is already in `data` by now,
  // hence the wipe on failure.
  if (EVP_CipherFinal_ex(ctx, io + len, &tail) != 1) {
    if (seal) return base::Errorf("crypto: aead: %s", internal::OpenSslErrors());
    // Empties OpenSSL's error queue, so that this failure does not turn up in the text of a later
    // error.
    ERR_clear_error();
    Wipe(data);
    return kErrAeadOpen;
  }
  // The tag can be read only after the final call has completed it.
  if (seal && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, tag.data()) != 1) {
    return base::Errorf("crypto: aead: %s", internal::OpenSslErrors());
  }
  return base::Error();
}

}  // namespace crypto
