// The process-wide state of the selection, which the test library resets.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/os/fixed_places.h"
#include "cloud/auth/internal/transport/transport.h"

namespace cloud::auth::internal::transport::hooks {

struct State {
  std::mutex mu;
  bool queried = false;                         // guarded by mu
  std::optional<std::string> plaintext_address;  // guarded by mu; none: no configuration
  std::string mtls_address;                     // guarded by mu
  internal::AutoConfigSource source;            // guarded by mu; null: the metadata server
  std::optional<SSAClient> ssa_client;          // guarded by mu; none: this build's (failing)
  // guarded by mu; none on a host without the fixed places: no agent credentials
  std::optional<std::string> root_file = base::os::FixedPlace(kMTLSMDSRootFile);
  std::optional<std::string> key_file = base::os::FixedPlace(kMTLSMDSKeyFile);  // guarded by mu
};
State& Get();

}  // namespace cloud::auth::internal::transport::hooks
