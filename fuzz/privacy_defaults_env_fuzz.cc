// Feeds the sources of the default privacy configuration arbitrary texts: the role default
// (DATA_PROTECTION_ATTRIBUTES), the job's labels (OSTREL_TECH_LABELS), the portable privacy
// context (PRIVACY_CONTEXT_PORTABILITY_FOR_PC_DEFAULTS) and a record of the default-bitfield
// masks. Input, in the framing of fuzz_input.h: the four texts as chunks.
//
// Each parser refuses its text or reads it; then the configuration is built from the three
// variables set to those texts. A portable context that does not read is left unset there,
// since it ends the process by design.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "privacy/bitfieldmasksloader/bitfieldmasksloader.h"
#include "privacy/privacycontextdefaults/build.h"
#include "privacy/privacycontextdefaults/parse.h"

namespace {

constexpr const char* kRoleDefault = "DATA_PROTECTION_ATTRIBUTES";
constexpr const char* kTechLabels = "OSTREL_TECH_LABELS";
constexpr const char* kPortability = "PRIVACY_CONTEXT_PORTABILITY_FOR_PC_DEFAULTS";

// `text` up to its first NUL, as an environment variable holds it.
std::string EnvText(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace defaults = privacy::privacycontextdefaults;
  fuzz::FuzzInput in(data, size);
  const std::string role = EnvText(in.ChunkText());
  const std::string labels = EnvText(in.ChunkText());
  const std::string portability = EnvText(in.ChunkText());
  const std::string_view masks = in.ChunkText();

  (void)defaults::ParseDataProtectionAttributes(role);
  (void)defaults::ParseAnnotationsFromTechLabelEnv(labels);
  const bool portable = defaults::ParsePrivacyContextPortability(kPortability, portability).has_value();
  (void)privacy::bitfieldmasksloader::ParseMasks(masks);

  ::setenv(kRoleDefault, role.c_str(), 1);
  ::setenv(kTechLabels, labels.c_str(), 1);
  if (portable) ::setenv(kPortability, portability.c_str(), 1);
  privacy::context::PrivacyContextDefaultConfig config;
  (void)defaults::BuildDefaultConfig(config);
  (void)defaults::ValidateDefaultConfig(config);
  for (const char* name : {kRoleDefault, kTechLabels, kPortability}) ::unsetenv(name);
  return 0;
}
