// The process-wide state of the selection, which the test library resets.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "cloud/auth/internal/transport/transport.h"

namespace cloud::auth::internal::transport::hooks {

struct State {
  std::mutex mu;
  bool queried = false;                         // guarded by mu
  std::optional<std::string> plaintext_address;  // guarded by mu; none: no configuration
  std::string mtls_address;                     // guarded by mu
  internal::AutoConfigSource source;            // guarded by mu; null: the metadata server
  std::optional<SSAClient> ssa_client;          // guarded by mu; none: this build's (failing)
  std::string root_file = kMTLSMDSRootFile;     // guarded by mu
  std::string key_file = kMTLSMDSKeyFile;       // guarded by mu
};
State& Get();

}  // namespace cloud::auth::internal::transport::hooks
