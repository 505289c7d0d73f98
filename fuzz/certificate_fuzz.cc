// X.509 certificates from DER, as the Secure Boot variables and the TLS settings carry them.
// A certificate that parses keeps exactly the bytes it was read from and reads again from them
// as the same certificate, through PEM as well; every reader of a parsed certificate answers
// without ending the process; and its subject key, when it has one this package takes, is the
// key its SubjectPublicKeyInfo reads as. FromDer, which leaves the decode for the first field
// read, takes exactly the inputs that ParseDer takes, and its certificates read the same.
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "crypto/keys.h"
#include "crypto/pem.h"
#include "crypto/x509.h"

namespace {

bool SameKey(const base::Result<crypto::PublicKey>& a, const base::Result<crypto::PublicKey>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// A certificate from FromDer, whose decode waits for the first field read, against one that
// ParseDer decoded whole: every reader gives the same.
void SameFields(const crypto::Certificate& lazy, const crypto::Certificate& whole) {
  if (!(lazy == whole) || lazy.Der() != whole.Der()) __builtin_trap();
  if (lazy.Subject() != whole.Subject() || lazy.Issuer() != whole.Issuer()) __builtin_trap();
  const auto a = lazy.NotAfter(), b = whole.NotAfter();
  if (a.has_value() != b.has_value() || (a && *a != *b)) __builtin_trap();
  if (lazy.PublicKeyAlgorithm() != whole.PublicKeyAlgorithm()) __builtin_trap();
  if (lazy.PublicKeyInfoDer() != whole.PublicKeyInfoDer()) __builtin_trap();
  if (!SameKey(lazy.PublicKeyOf(), whole.PublicKeyOf())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView der(data, size);
  const auto cert = crypto::Certificate::ParseDer(der);
  const auto lazy = crypto::Certificate::FromDer(der);
  if (cert.has_value() != lazy.has_value()) __builtin_trap();
  if (!cert) return 0;
  // Half the time the lazy certificate is read first, half the time after the whole one.
  if (size % 2 == 0) SameFields(*lazy, *cert);
  if (cert->Der() != base::Bytes(der.begin(), der.end())) __builtin_trap();
  const auto again = crypto::Certificate::ParseDer(cert->Der());
  if (!again || !(*again == *cert)) __builtin_trap();
  const auto block = crypto::FirstPemBlock(crypto::EncodePem("CERTIFICATE", cert->Der()));
  if (!block || block->der != cert->Der()) __builtin_trap();

  (void)cert->Subject();
  (void)cert->Issuer();
  (void)cert->NotAfter();
  (void)cert->PublicKeyAlgorithm();
  const base::Bytes spki = cert->PublicKeyInfoDer();
  const auto key = cert->PublicKeyOf();
  const auto direct = crypto::PublicKey::ParsePkix(spki);
  if (key.has_value() != direct.has_value()) __builtin_trap();
  if (key && !(*key == *direct)) __builtin_trap();
  if (size % 2 == 1) SameFields(*lazy, *cert);
  return 0;
}
