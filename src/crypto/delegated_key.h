// DelegatedKey: a private key held somewhere else (an agent, a signer process, a hardware token)
// presented to OpenSSL as an ordinary RSA, EC or Ed25519 private key, so that it can go where an
// EVP_PKEY goes (SSL_CTX_use_PrivateKey, SSL_use_PrivateKey, EVP_DigestSign, EVP_PKEY_sign).
// Every signature made with it is asked of a callback, which gets the digest (or, for Ed25519,
// the message), the hash and the padding, and returns the signature; nothing else of the private
// key is ever needed here. TLS 1.2 and 1.3 signatures (CertificateVerify, ServerKeyExchange) work
// with every signature scheme the key's type allows in TLS.
//
// The key lives in a small OpenSSL provider of this package, loaded into the default library
// context on first use, after that context's own providers, and selected only for keys made
// here: other RSA, EC and Ed25519 keys keep being served by the providers they came from. An SSL_CTX
// or EVP context that uses a delegated key must belong to the default library context.
//
// What the key cannot do: decrypt, export or encode its private part, sign with an RSA-PSS salt
// other than the digest's length or an MGF1 hash other than the signing hash, or sign X.509
// objects (no algorithm identifier is supplied). Those operations fail cleanly.
//
// A DelegatedKey is immutable; it may be used from several threads at once, and so its callback
// may run on several threads at once (on whichever thread signs). The EVP_PKEY keeps the
// callback alive as long as OpenSSL holds a reference to it, after the DelegatedKey is gone.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/digest.h"

struct evp_pkey_st;

namespace crypto {

enum class DelegatedKeyType { kRsa, kEc, kEd25519 };

// One signature to make.
struct SignRequest {
  DelegatedKeyType key_type = DelegatedKeyType::kRsa;
  // The hash that made `input`. nullopt for Ed25519, whose `input` is the whole message.
  std::optional<Hash> hash;
  // RSA only: RSASSA-PSS with MGF1 over `hash` and a salt as long as the digest; otherwise
  // RSASSA-PKCS1-v1_5 over the DigestInfo of `hash`.
  bool pss = false;
  // Valid for the call only.
  base::ByteView input;
};

// Makes the signature of `request` in the form TLS and X.509 carry it: for RSA the integer as
// long as the modulus, for ECDSA the DER Ecdsa-Sig-Value, for Ed25519 the 64 bytes. A failure
// fails the signing operation; its message goes onto OpenSSL's error queue as the entry's data.
using SignFunc = std::function<base::Result<base::Bytes>(const SignRequest& request)>;

class DelegatedKey {
 public:
  // The key whose public half is `spki_der` (a DER SubjectPublicKeyInfo of an RSA, EC or Ed25519
  // key, the whole input being the one structure) and whose signatures `sign` makes.
  // REQUIRES: `sign` is callable.
  static base::Result<DelegatedKey> New(base::ByteView spki_der, SignFunc sign);

  DelegatedKeyType type() const { return type_; }
  // The SubjectPublicKeyInfo it was made from.
  const base::Bytes& PublicKeyDer() const { return spki_; }
  // The OpenSSL key. Callers that keep it beyond the DelegatedKey take their own reference
  // (EVP_PKEY_up_ref, or the TLS calls that do so).
  evp_pkey_st* get() const { return key_.get(); }

 private:
  DelegatedKey(std::shared_ptr<evp_pkey_st> key, DelegatedKeyType type, base::Bytes spki)
      : key_(std::move(key)), type_(type), spki_(std::move(spki)) {}

  std::shared_ptr<evp_pkey_st> key_;
  DelegatedKeyType type_;
  base::Bytes spki_;
};

}  // namespace crypto
