// Public and private keys in each form the crypto package reads. The first byte picks the
// reader: PKIX, PKCS #1 or PEM public keys; PKCS #8, PKCS #1, SEC 1 or PEM private keys. The
// rest is its input.
//
// A key that parses answers every reader of its type without ending the process, and comes back
// the same through each form the package writes: PKIX (DER and PEM) and, for RSA, PKCS #1; an RSA
// key from its modulus and exponent, an EC key from its curve and coordinates. A private key
// comes back through PKCS #8 (DER and PEM) with the same public part, and that public part, when
// the public readers take it, passes the same checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "crypto/keys.h"

namespace {

void CheckPublic(const crypto::PublicKey& key) {
  (void)key.bits();
  const auto pkix = crypto::PublicKey::ParsePkix(key.MarshalPkix());
  if (!pkix || !(*pkix == key)) __builtin_trap();
  const auto pem = crypto::PublicKey::ParsePem(key.MarshalPkixPem());
  if (!pem || !(*pem == key)) __builtin_trap();
  switch (key.type()) {
    case crypto::KeyType::kRsa: {
      const auto pkcs1 = crypto::PublicKey::ParsePkcs1(key.MarshalPkcs1());
      if (!pkcs1 || !(*pkcs1 == key)) __builtin_trap();
      const base::Bytes modulus = key.RsaModulus();
      if (modulus.empty() || modulus.front() == 0) __builtin_trap();
      const auto made = crypto::PublicKey::FromRsa(modulus, key.RsaExponent());
      // FromRsa takes moduli up to 16384 bits only.
      if (modulus.size() <= 16384 / 8 && (!made || !(*made == key))) __builtin_trap();
      break;
    }
    case crypto::KeyType::kEc: {
      const base::Bytes x = key.EcX(), y = key.EcY(), point = key.EcPoint();
      if (x.size() != y.size() || point.size() != 1 + x.size() + y.size() || point[0] != 0x04) __builtin_trap();
      const auto made = crypto::PublicKey::FromEc(key.EcCurveNid(), x, y);
      if (!made || !(*made == key)) __builtin_trap();
      break;
    }
    case crypto::KeyType::kOther:
      __builtin_trap();  // the readers take RSA and EC public keys only
  }
}

void CheckPrivate(const crypto::PrivateKey& key) {
  (void)key.bits();
  (void)key.Algorithm();
  (void)key.CanSign();
  const crypto::PublicKey pub = key.Public();
  const auto pkcs8 = crypto::PrivateKey::ParsePkcs8(key.MarshalPkcs8());
  if (!pkcs8 || !(pkcs8->Public() == pub)) __builtin_trap();
  const auto pem = crypto::PrivateKey::ParsePem(key.MarshalPkcs8Pem());
  if (!pem || !(pem->Public() == pub)) __builtin_trap();
  // The private readers take RSA keys whose public part the public readers refuse (an even
  // exponent, say); those are no public keys to check further.
  if (key.type() != crypto::KeyType::kOther && crypto::PublicKey::ParsePkix(pub.MarshalPkix())) CheckPublic(pub);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const base::ByteView der(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(der.data()), der.size());
  switch (data[0] % 7) {
    case 0:
      if (auto key = crypto::PublicKey::ParsePkix(der)) CheckPublic(*key);
      break;
    case 1:
      if (auto key = crypto::PublicKey::ParsePkcs1(der)) CheckPublic(*key);
      break;
    case 2:
      if (auto key = crypto::PublicKey::ParsePem(text)) CheckPublic(*key);
      break;
    case 3:
      if (auto key = crypto::PrivateKey::ParsePkcs8(der)) CheckPrivate(*key);
      break;
    case 4:
      if (auto key = crypto::PrivateKey::ParsePkcs1(der)) CheckPrivate(*key);
      break;
    case 5:
      if (auto key = crypto::PrivateKey::ParseEc(der)) CheckPrivate(*key);
      break;
    default:
      if (auto key = crypto::PrivateKey::ParsePem(text)) CheckPrivate(*key);
      break;
  }
  return 0;
}
