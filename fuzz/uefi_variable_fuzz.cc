// Feeds arbitrary bytes to the UEFI variable parser and, for what parses, to the variable-
// authority and signature-database readers over its data.
#include <cstddef>
#include <cstdint>

#include "attestation/internal/efi_signature.h"
#include "attestation/internal/uefi_variable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace in = attestation::internal;
  auto v = in::ParseUEFIVariableData(base::ByteView(data, size));
  if (!v) return 0;
  (void)v->DecodedName();
  (void)in::ParseUEFIVariableAuthority(*v);
  (void)in::ParseEfiSignatureList(v->VariableData);
  return 0;
}
