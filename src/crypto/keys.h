// Owning wrappers of OpenSSL public and private keys (RSA and elliptic-curve), their strict
// parsing from DER and PEM, their encodings, and construction from raw parameters (as TPM public
// areas carry them).
//
// A key is immutable once made; a const key may be used from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

struct evp_pkey_st;

namespace crypto {

enum class KeyType { kRsa, kEc, kOther };

// OpenSSL's curve identifiers (NIDs) of the NIST curves.
inline constexpr int kNidP256 = 415;  // NID_X9_62_prime256v1
inline constexpr int kNidP384 = 715;  // NID_secp384r1
inline constexpr int kNidP521 = 716;  // NID_secp521r1

namespace internal {
struct PkeyFree {
  void operator()(evp_pkey_st* key) const;
};
}  // namespace internal

class PublicKey {
 public:
  // A DER SubjectPublicKeyInfo (PKIX), RSA or EC. The whole input must be the one structure.
  static base::Result<PublicKey> ParsePkix(base::ByteView der);
  // A DER PKCS #1 RSAPublicKey. The whole input must be the one structure.
  static base::Result<PublicKey> ParsePkcs1(base::ByteView der);
  // The first PEM block of `pem`: "PUBLIC KEY" (PKIX) or "RSA PUBLIC KEY" (PKCS #1).
  static base::Result<PublicKey> ParsePem(std::string_view pem);
  // An RSA key from its big-endian modulus (leading zeros allowed) and exponent.
  static base::Result<PublicKey> FromRsa(base::ByteView modulus, std::uint64_t exponent);
  // An EC key on curve `nid` from its big-endian affine coordinates; the point must lie on it.
  static base::Result<PublicKey> FromEc(int nid, base::ByteView x, base::ByteView y);

  KeyType type() const;
  // The key size in bits (RSA modulus bits; EC curve order bits).
  int bits() const;

  // RSA only: the modulus, big-endian without leading zeros, and the public exponent.
  base::Bytes RsaModulus() const;
  std::uint64_t RsaExponent() const;

  // EC only: the curve NID, the coordinates (each padded to the field size) and the
  // uncompressed point 0x04 || X || Y.
  int EcCurveNid() const;
  base::Bytes EcX() const;
  base::Bytes EcY() const;
  base::Bytes EcPoint() const;

  // DER SubjectPublicKeyInfo, and its PEM form ("PUBLIC KEY").
  base::Bytes MarshalPkix() const;
  std::string MarshalPkixPem() const;
  // RSA only: DER PKCS #1 RSAPublicKey.
  base::Bytes MarshalPkcs1() const;

  // True when both hold the same key.
  friend bool operator==(const PublicKey& a, const PublicKey& b);

  // The OpenSSL key, for the other files of this package.
  evp_pkey_st* get() const { return key_.get(); }

 private:
  explicit PublicKey(evp_pkey_st* key) : key_(key) {}
  friend class PrivateKey;
  std::unique_ptr<evp_pkey_st, internal::PkeyFree> key_;
};

class PrivateKey {
 public:
  // A DER PKCS #8 PrivateKeyInfo (unencrypted) of an RSA, EC or Ed25519 key, or of one of the
  // key-agreement keys X25519, X448 and DH (which CanSign refuses). Other algorithms are refused.
  static base::Result<PrivateKey> ParsePkcs8(base::ByteView der);
  // A DER PKCS #1 RSAPrivateKey.
  static base::Result<PrivateKey> ParsePkcs1(base::ByteView der);
  // A DER SEC 1 ECPrivateKey.
  static base::Result<PrivateKey> ParseEc(base::ByteView der);
  // The first PEM block of `pem`: "PRIVATE KEY", "RSA PRIVATE KEY" or "EC PRIVATE KEY";
  // encrypted blocks are refused.
  static base::Result<PrivateKey> ParsePem(std::string_view pem);
  // Fresh keys, mostly for tests.
  static base::Result<PrivateKey> GenerateRsa(int bits);
  static base::Result<PrivateKey> GenerateEc(int nid);

  // kOther for Ed25519 and the key-agreement keys; Algorithm tells them apart.
  KeyType type() const;
  int bits() const;
  // OpenSSL's name of the key's algorithm: "RSA", "EC", "ED25519", "X25519", "X448", "DH", "DHX".
  std::string_view Algorithm() const;
  // True for the algorithms that make signatures: RSA, EC and Ed25519.
  bool CanSign() const;
  // The matching public key.
  PublicKey Public() const;
  // DER PKCS #8 PrivateKeyInfo, and its PEM form ("PRIVATE KEY").
  base::Bytes MarshalPkcs8() const;
  std::string MarshalPkcs8Pem() const;

  evp_pkey_st* get() const { return key_.get(); }

 private:
  explicit PrivateKey(evp_pkey_st* key) : key_(key) {}
  std::unique_ptr<evp_pkey_st, internal::PkeyFree> key_;
};

}  // namespace crypto
