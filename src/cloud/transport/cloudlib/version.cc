/*
 * Builds the runtime version stamp from the deployment's values by way of hurm::NormalizeVersion.
 */
#include "cloud/transport/cloudlib/version.h"

#include "cloud/deployment/deployment.h"
#include "cloud/transport/hurm/version.h"

namespace cloud::transport::cloudlib {

const std::string& RuntimeVersion() {
  // The string is allocated and never freed, so the returned reference stays valid during static
  // destruction.
  static const auto* version = [] {
    const deployment::Values& v = deployment::Get();
    return new std::string(hurm::NormalizeVersion(v.runtime_version, v.runtime_version_prefix,
                                                  kVersionStampRules));
  }();
  return *version;
}

}  // namespace cloud::transport::cloudlib
