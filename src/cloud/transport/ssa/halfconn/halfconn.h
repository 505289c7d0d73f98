// One direction of an agent-run TLS 1.3 session: the record key and IV derived from a traffic
// secret (RFC 8446 section 7), the per-record nonce from a 64-bit sequence number, sealing and
// opening of records, and the move to the next traffic secret on a key update.
//
// Cipher-suite codes are the legacy agent's: 0 AES-128-GCM with SHA-256, 1 AES-256-GCM with
// SHA-384, 2 ChaCha20-Poly1305 with SHA-256. The half connection holds copies of its traffic
// secret and IV, wiped when they are replaced and when it goes.
//
// Safe from any thread: the lock is held only to take a sequence number, make the nonce and
// pick the crypter (and for a whole key update); the AEAD work runs outside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "base/bytes.h"
#include "base/result.h"

namespace cloud::transport::ssa::aeadcrypter {
class SSAAEADCrypter;
}

namespace cloud::transport::ssa::halfconn {

struct Ciphersuite;

class SSAHalfConnection {
 public:
  // Keyed from `traffic_secret` (copied), the first record numbered `sequence`. Fails with
  // "failed to create new ciphersuite: %v" for an unknown code and "supplied traffic secret must
  // be %v bytes, given: %v bytes" for a secret of the wrong size.
  static base::Result<std::unique_ptr<SSAHalfConnection>> New(int ciphersuite, base::ByteView traffic_secret,
                                                              std::uint64_t sequence);
  ~SSAHalfConnection();
  SSAHalfConnection(const SSAHalfConnection&) = delete;
  SSAHalfConnection& operator=(const SSAHalfConnection&) = delete;

  // Seals the next record: appends the ciphertext of `plaintext` and the tag to `dst`.
  base::Error Encrypt(base::Bytes& dst, base::ByteView plaintext, base::ByteView aad);
  // Opens the next record: appends the plaintext of `ciphertext` (tag last) to `dst`.
  base::Error Decrypt(base::Bytes& dst, base::ByteView ciphertext, base::ByteView aad);
  // The same in place: `record` holds the plaintext and TagSize() bytes of room for the tag.
  base::Error EncryptInPlace(std::span<std::uint8_t> record, base::ByteView aad);
  // In place: `record` holds ciphertext and tag; the plaintext's length on success.
  base::Result<std::size_t> DecryptInPlace(std::span<std::uint8_t> record, base::ByteView aad);
  // Every call above uses up a sequence number, a failed one included. Once number 2^64-1 is
  // used, each fails with "counter has overflowed" until UpdateKey.

  // Moves to the next traffic secret ("traffic upd") and its key and IV; numbering restarts at 0.
  // On failure the half connection stays as it was.
  base::Error UpdateKey();
  std::size_t TagSize() const;

 private:
  struct Keys;
  SSAHalfConnection(const Ciphersuite& cs, base::ByteView traffic_secret, std::uint64_t sequence);
  // The crypter and nonce of the next record, or "counter has overflowed".
  base::Error Next(std::shared_ptr<const aeadcrypter::SSAAEADCrypter>& crypter,
                   std::array<std::uint8_t, 12>& nonce);

  const Ciphersuite& cs_;
  std::mutex mu_;  // guards everything below
  std::uint64_t sequence_;
  bool overflowed_ = false;  // sequence_ has wrapped: 2^64-1 was the last number used
  base::Bytes traffic_secret_;
  std::array<std::uint8_t, 12> iv_{};
  std::shared_ptr<const aeadcrypter::SSAAEADCrypter> crypter_;
};

}  // namespace cloud::transport::ssa::halfconn
