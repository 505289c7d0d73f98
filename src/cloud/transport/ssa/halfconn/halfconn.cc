/*
 * Derives record keys from a traffic secret and hands them out one record at a time. New picks a
 * row of kSuites, checks the secret's size and builds a Keys, whose IV and crypter move into the
 * half connection. The four record calls share one path: Next takes a number, nonce and crypter
 * under the lock, then the crypter works without it. UpdateKey builds a fresh Keys from the next
 * secret and swaps it in under that same lock, so a record gets either the old key and IV or the
 * new pair, not a mix.
 */
#include "cloud/transport/ssa/halfconn/halfconn.h"

#include <algorithm>
#include <string_view>

#include "base/format.h"
#include "cloud/transport/ssa/aeadcrypter/aeadcrypter.h"
#include "crypto/digest.h"
#include "crypto/hkdf.h"
#include "crypto/wipe.h"

namespace cloud::transport::ssa::halfconn {

using aeadcrypter::SSAAEADCrypter;

// The sizes drive both the derivation and the checks. Keys wipes the key right after aead_crypter
// returns, so a crypter must not go on using the view it was given.
struct Ciphersuite {
  int code;
  crypto::Hash hash;
  std::size_t key_size;
  std::size_t nonce_size;
  std::size_t traffic_secret_size;
  base::Result<std::unique_ptr<SSAAEADCrypter>> (*aead_crypter)(base::ByteView key);
};

namespace {

// traffic_secret_size equals the digest length of the row's hash, 32 or 48 bytes. nonce_size must
// stay 12, since Keys copies that many bytes into a fixed 12-byte array.
constexpr Ciphersuite kSuites[] = {
    {0, crypto::Hash::kSha256, 16, 12, 32, aeadcrypter::NewAESGCM},
    {1, crypto::Hash::kSha384, 32, 12, 48, aeadcrypter::NewAESGCM},
    {2, crypto::Hash::kSha256, 32, 12, 32, aeadcrypter::NewChachaPoly},
};

// HKDF-Expand-Label of TLS 1.3 with an empty context; `label` carries its "tls13 " prefix.
base::Result<base::Bytes> DeriveSecret(const Ciphersuite& cs, base::ByteView secret, std::string_view label,
                                       std::size_t length) {
  // The label length is written in one byte and the output length in two; larger values would be
  // cut short without notice and give a different secret.
  if (label.size() > 255 || length > 0xffff) {
    return base::Fail(base::Errorf("deriveSecret failed: %v",
                                   base::Errorf("label of %d bytes for %d bytes of output", label.size(), length)));
  }
  // For "tls13 key" and 16 bytes of output, info is 00 10 09, the nine label bytes, then 00 for
  // the empty context: 13 bytes in all.
  base::Bytes info;
  info.reserve(4 + label.size());
  info.push_back(static_cast<std::uint8_t>(length >> 8));
  info.push_back(static_cast<std::uint8_t>(length));
  info.push_back(static_cast<std::uint8_t>(label.size()));
  info.insert(info.end(), label.begin(), label.end());
  info.push_back(0);
  auto out = crypto::HkdfExpand(cs.hash, secret, info, length);
  if (!out) return base::Fail(base::Errorf("hkdf.Expand.Read failed with error: %v", out.error()));
  return out;
}

}  // namespace

// The key material of one traffic secret.
struct SSAHalfConnection::Keys {
  std::array<std::uint8_t, 12> iv{};
  std::shared_ptr<const SSAAEADCrypter> crypter;
  base::Error err;

  // A constructor can't return a Result, so failure is left in err and crypter stays null; callers
  // must test err before using the rest.
  Keys(const Ciphersuite& cs, base::ByteView secret) {
    auto key = DeriveSecret(cs, secret, "tls13 key", cs.key_size);
    if (!key) {
      err = base::Errorf("failed to update key: %v", key.error());
      return;
    }
    auto nonce = DeriveSecret(cs, secret, "tls13 iv", cs.nonce_size);
    if (!nonce) {
      crypto::Wipe(*key);
      err = base::Errorf("failed to update nonce: %v", nonce.error());
      return;
    }
    std::copy(nonce->begin(), nonce->end(), iv.begin());
    crypto::Wipe(*nonce);
    // The plain key is needed only to build the crypter, so it is wiped on success and failure
    // alike.
    auto made = cs.aead_crypter(*key);
    crypto::Wipe(*key);
    if (!made) {
      err = base::Errorf("failed to update AEAD crypter: %v", made.error());
      return;
    }
    crypter = std::move(*made);
  }
  ~Keys() { crypto::Wipe(iv); }
};

base::Result<std::unique_ptr<SSAHalfConnection>> SSAHalfConnection::New(int ciphersuite,
                                                                        base::ByteView traffic_secret,
                                                                        std::uint64_t sequence) {
  const Ciphersuite* cs = nullptr;
  for (const Ciphersuite& s : kSuites) {
    if (s.code == ciphersuite) cs = &s;
  }
  if (cs == nullptr) return base::Fail(base::Errorf("failed to create new ciphersuite: %v", ciphersuite));
  if (traffic_secret.size() != cs->traffic_secret_size) {
    return base::Fail(base::Errorf("supplied traffic secret must be %v bytes, given: %v bytes",
                                   cs->traffic_secret_size, traffic_secret.size()));
  }
  Keys keys(*cs, traffic_secret);
  if (keys.err) return base::Fail(base::Errorf("failed to create half connection using traffic secret: %v", keys.err));
  // cs refers to an element of the static kSuites table, so the reference kept in cs_ stays valid
  // for the object's life.
  std::unique_ptr<SSAHalfConnection> hc(new SSAHalfConnection(*cs, traffic_secret, sequence));
  hc->iv_ = keys.iv;
  hc->crypter_ = std::move(keys.crypter);
  return hc;
}

SSAHalfConnection::SSAHalfConnection(const Ciphersuite& cs, base::ByteView traffic_secret, std::uint64_t sequence)
    : cs_(cs), sequence_(sequence), traffic_secret_(traffic_secret.begin(), traffic_secret.end()) {}

SSAHalfConnection::~SSAHalfConnection() {
  crypto::Wipe(traffic_secret_);
  crypto::Wipe(iv_);
}

std::size_t SSAHalfConnection::TagSize() const { return aeadcrypter::kTagSize; }

// Taking the number and the crypter in one locked step keeps two threads from sharing a nonce
// under one key. The shared_ptr copy keeps the old crypter alive for a record still in progress
// when UpdateKey replaces it.
base::Error SSAHalfConnection::Next(std::shared_ptr<const SSAAEADCrypter>& crypter,
                                    std::array<std::uint8_t, 12>& nonce) {
  std::lock_guard lock(mu_);
  if (overflowed_) return base::Errorf("counter has overflowed");
  std::uint64_t sequence = sequence_++;
  // Number 2^64-1 is still handed out; the increment wraps to 0 and the flag stops the next call
  // from reusing a nonce.
  if (sequence_ == 0) overflowed_ = true;
  nonce = iv_;
  // The number is XORed big-endian into the last eight bytes: 0x0102 changes byte 11 by 02 and
  // byte 10 by 01, while bytes 0 to 3 keep the IV's value.
  for (int i = 0; i < 8; ++i) nonce[nonce.size() - 1 - i] ^= static_cast<std::uint8_t>(sequence >> (8 * i));
  crypter = crypter_;
  return base::Error();
}

base::Error SSAHalfConnection::Encrypt(base::Bytes& dst, base::ByteView plaintext, base::ByteView aad) {
  std::shared_ptr<const SSAAEADCrypter> crypter;
  std::array<std::uint8_t, 12> nonce;
  if (base::Error err = Next(crypter, nonce)) return err;
  return crypter->Encrypt(dst, plaintext, nonce, aad);
}

base::Error SSAHalfConnection::Decrypt(base::Bytes& dst, base::ByteView ciphertext, base::ByteView aad) {
  std::shared_ptr<const SSAAEADCrypter> crypter;
  std::array<std::uint8_t, 12> nonce;
  if (base::Error err = Next(crypter, nonce)) return err;
  return crypter->Decrypt(dst, ciphertext, nonce, aad);
}

base::Error SSAHalfConnection::EncryptInPlace(std::span<std::uint8_t> record, base::ByteView aad) {
  std::shared_ptr<const SSAAEADCrypter> crypter;
  std::array<std::uint8_t, 12> nonce;
  if (base::Error err = Next(crypter, nonce)) return err;
  return crypter->EncryptInPlace(record, nonce, aad);
}

base::Result<std::size_t> SSAHalfConnection::DecryptInPlace(std::span<std::uint8_t> record, base::ByteView aad) {
  std::shared_ptr<const SSAAEADCrypter> crypter;
  std::array<std::uint8_t, 12> nonce;
  if (base::Error err = Next(crypter, nonce)) return base::Fail(err);
  return crypter->DecryptInPlace(record, nonce, aad);
}

base::Error SSAHalfConnection::UpdateKey() {
  std::lock_guard lock(mu_);
  auto secret = DeriveSecret(cs_, traffic_secret_, "tls13 traffic upd", cs_.traffic_secret_size);
  if (!secret) return base::Errorf("failed to derive traffic secret: %v", secret.error());
  // Everything that can fail is done before any member changes, which is what leaves the old keys
  // usable after an error.
  Keys keys(cs_, *secret);
  if (keys.err) {
    crypto::Wipe(*secret);
    return base::Errorf("failed to update half connection: %v", keys.err);
  }
  crypto::Wipe(traffic_secret_);
  traffic_secret_ = std::move(*secret);
  crypto::Wipe(iv_);
  iv_ = keys.iv;
  crypter_ = std::move(keys.crypter);
  // Numbering may restart only because the key has just changed; doing so under the old key would
  // repeat nonces.
  sequence_ = 0;
  overflowed_ = false;
  return base::Error();
}

}  // namespace cloud::transport::ssa::halfconn
