// Feeds arbitrary bytes to the private-key parser of the credentials library (PEM or DER; PKCS #8,
// PKCS #1, SEC 1) and has every key it accepts sign a SHA-256 digest, which may fail with an
// error but must not crash.
#include <cstddef>
#include <cstdint>

#include "cloud/auth/internal/signer.h"
#include "crypto/digest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto signer = cloud::auth::internal::ParseKey(base::ByteView(data, size));
  if (!signer) return 0;
  static const base::Bytes digest = crypto::Digest(crypto::Hash::kSha256, base::AsBytes("header.claims"));
  (void)(*signer)->Sign(digest);
  (void)(*signer)->Public().MarshalPkix();
  return 0;
}
