// Certificate: an X.509 certificate parsed strictly from DER (the whole input must be the one
// certificate), keeping the exact DER bytes it was parsed from.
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
  // One DER certificate; trailing bytes or a malformed structure fail.
  static base::Result<Certificate> ParseDer(base::ByteView der);

  // The bytes the certificate was parsed from.
  const base::Bytes& Der() const { return der_; }
  // The subject and issuer names in the one-line RFC 2253 form ("CN=db,O=Example").
  std::string Subject() const;
  std::string Issuer() const;
  // The subject public key.
  base::Result<PublicKey> PublicKeyOf() const;
  // The last moment of validity (notAfter), to the second; an error when the field's text is
  // not a valid time.
  base::Result<std::chrono::system_clock::time_point> NotAfter() const;
  // The DER SubjectPublicKeyInfo, whatever its algorithm.
  base::Bytes PublicKeyInfoDer() const;
  // The subject key's algorithm: "RSA", "DSA", "ECDSA" or "Ed25519"; for any other, OpenSSL's
  // short name of its identifier ("RSASSA-PSS", "X25519"), or the identifier in dotted form.
  std::string PublicKeyAlgorithm() const;

  friend bool operator==(const Certificate& a, const Certificate& b) { return a.der_ == b.der_; }

 private:
  struct Free {
    void operator()(x509_st* cert) const;
  };
  Certificate(std::shared_ptr<x509_st> cert, base::Bytes der) : cert_(std::move(cert)), der_(std::move(der)) {}

  std::shared_ptr<x509_st> cert_;
  base::Bytes der_;
};

}  // namespace crypto
