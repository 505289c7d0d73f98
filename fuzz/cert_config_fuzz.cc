// Feeds arbitrary bytes to the certificate-configuration parser, which may fail but must not
// crash. A workload it accepts names both files; the signer comes with no files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/auth/internal/cert/cert.h"

namespace cert = cloud::auth::internal::cert;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = cert::internal::ParseCertConfigText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  if (config->signer != (config->cert_path.empty() && config->key_path.empty())) std::abort();
  if (!config->signer && (config->cert_path.empty() || config->key_path.empty())) std::abort();
  return 0;
}
