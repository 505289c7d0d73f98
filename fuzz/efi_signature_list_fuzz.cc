// Feeds arbitrary bytes to the EFI signature-database and single-signature readers.
#include <cstddef>
#include <cstdint>

#include "attestation/internal/efi_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace in = attestation::internal;
  auto db = in::ParseEfiSignatureList(base::ByteView(data, size));
  if (db) {
    for (const auto& cert : db->certs) (void)cert.Subject();
  }
  (void)in::ParseEfiSignature(base::ByteView(data, size));
  return 0;
}
