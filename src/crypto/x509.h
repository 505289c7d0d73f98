// Certificate: an X.509 certificate read from DER (the whole input must be the one certificate),
// keeping the exact DER bytes it was read from.
//
// ParseDer decodes the whole certificate at once. FromDer, for certificates that are mostly kept
// for their bytes (the Secure Boot databases), accepts and refuses exactly what ParseDer does
// without decoding: a certificate of the plain form (crypto/plain_certificate.h) is taken after
// a walk of its structure, any other is checked by OpenSSL's decoder with the subject public key
// left undecoded; the full decode happens when a field is first read.
//
// Immutable once made; a const certificate may be used from several threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/keys.h"

struct x509_st;

namespace crypto {

class Certificate {
 public:
  // One DER certificate, decoded whole; trailing bytes or a malformed certificate fail.
  static base::Result<Certificate> ParseDer(base::ByteView der);

  // One DER certificate, accepted and refused as ParseDer does (the same failures, the same
  // messages' form), and decoded whole when a field is first read.
  static base::Result<Certificate> FromDer(base::ByteView der);

  // The bytes the certificate was read from.
  const base::Bytes& Der() const { return der_; }
  // The subject and issuer names in the one-line RFC 2253 form ("CN=db,O=Example"); empty
  // should the first-use decode of a certificate from FromDer fail.
  std::string Subject() const;
  std::string Issuer() const;
  // The subject public key; fails when OpenSSL cannot decode the key.
  base::Result<PublicKey> PublicKeyOf() const;
  // The last moment of validity (notAfter), to the second; an error when the field's text is
  // not a valid time, or the certificate cannot be decoded.
  base::Result<std::chrono::system_clock::time_point> NotAfter() const;
  // The DER SubjectPublicKeyInfo, whatever its algorithm; empty should the first-use
  // decode fail.
  base::Bytes PublicKeyInfoDer() const;
  // The subject key's algorithm: "RSA", "DSA", "ECDSA" or "Ed25519"; for any other, OpenSSL's
  // short name of its identifier ("RSASSA-PSS", "X25519"), or the identifier in dotted form;
  // empty for a certificate that cannot be decoded.
  std::string PublicKeyAlgorithm() const;

  friend bool operator==(const Certificate& a, const Certificate& b) { return a.der_ == b.der_; }

 private:
  struct Decoded;
  Certificate(std::shared_ptr<Decoded> decoded, base::Bytes der)
      : decoded_(std::move(decoded)), der_(std::move(der)) {}
  // The decoded certificate, decoding it on first use; null when OpenSSL refuses it.
  const x509_st* Decode() const;

  std::shared_ptr<Decoded> decoded_;  // shared by copies, so each certificate is decoded once
  base::Bytes der_;
};

}  // namespace crypto
