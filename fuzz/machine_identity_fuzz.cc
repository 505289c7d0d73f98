// Feeds an arbitrary machine-identity file (machine_identity.pb) to the reader that looks up the
// machine's owner. The file is refused or read; what the reader finds agrees with the same bytes
// parsed in memory, and an owner it names is "sorvikuser/" and the user name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/scratch_dir.h"
#include "security/hvkt/hvkt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace hvkt = security::hvkt;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::WriteScratchFile(hvkt::kMachineIdentityFile, bytes);
  const hvkt::PathSpec spec{hvkt::CustomPath, fuzz::ScratchDir().string()};

  security_prodid::HalvaneMachineIdentityProto parsed;
  const bool parses = parsed.ParseFromArray(data, static_cast<int>(size));
  auto read = hvkt::Proto(spec);
  if (read.has_value() != parses) std::abort();
  if (parses && read->SerializeAsString() != parsed.SerializeAsString()) std::abort();

  auto owner = hvkt::Owner(spec);
  auto direct = hvkt::Owner(parses ? &parsed : nullptr);
  if (owner.has_value() != direct.has_value()) std::abort();
  if (owner) {
    if (*owner != *direct || !owner->starts_with(hvkt::kSorvikUserPrefix)) std::abort();
  }
  return 0;
}
