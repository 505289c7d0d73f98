/*
 * Settles which PEM text a gRPC channel gets, encoding the DER certificates from SystemRoots()
 * into one bundle when no roots are named.
 */
#include "cloud/platform/roots/roots.h"

#include "crypto/pem.h"

namespace cloud::platform::roots {

base::Result<std::string> GRPCRootsPem(const std::optional<std::string>& named) {
  // A named but empty string also returns here, before the system's roots are read.
  if (named) return *named;
  base::Result<std::optional<std::vector<crypto::Certificate>>> system = SystemRoots();
  if (!system) return base::Fail(system.error());
  std::string pem;
  if (*system) {
    for (const crypto::Certificate& cert : **system) pem += crypto::EncodePem("CERTIFICATE", cert.Der());
  }
  return pem;
}

}  // namespace cloud::platform::roots
