// X.509 certificates from DER, as the Secure Boot variables and the TLS settings carry them.
// A certificate that parses keeps exactly the bytes it was read from and reads again from them
// as the same certificate, through PEM as well; every reader of a parsed certificate answers
// without ending the process; and its subject key, when it has one this package takes, is the
// key its SubjectPublicKeyInfo reads as.
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "crypto/keys.h"
#include "crypto/pem.h"
#include "crypto/x509.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView der(data, size);
  const auto cert = crypto::Certificate::ParseDer(der);
  if (!cert) return 0;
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
  return 0;
}
