// Feeds arbitrary bytes to the TPM public-area and name decoders. Whatever decodes must encode,
// and its encoding must decode to the same encoding again; name and key derivation must not
// crash whatever the parameters say.
#include <cstddef>
#include <cstdint>

#include "tpm/legacy/tpm2/name.h"
#include "tpm/legacy/tpm2/public.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tpm2 = tpm::legacy::tpm2;
  const base::ByteView input(data, size);

  tpm::tpmutil::Reader names(input);
  if (auto name = tpm2::DecodeName(names); name && name->Digest) {
    if (name->Digest->Value.empty()) __builtin_trap();
  }

  auto pub = tpm2::DecodePublic(input);
  if (!pub) return 0;
  auto encoded = pub->Encode();
  if (!encoded) __builtin_trap();
  auto again = tpm2::DecodePublic(*encoded);
  if (!again) __builtin_trap();
  auto reencoded = again->Encode();
  if (!reencoded || *reencoded != *encoded) __builtin_trap();

  (void)pub->Name();
  (void)pub->Key();
  return 0;
}
