// Test hooks of the connection choice. REQUIRES: no selection runs while they are called.
#pragma once

#include <optional>
#include <string>

#include "cloud/auth/internal/transport/transport.h"

namespace cloud::auth::internal::transport::testing {

// Each forgets the stored auto-configuration, so the next selection that wants the agent asks
// again. Null / none / empty: the defaults.
void SetAutoConfigSource(internal::AutoConfigSource source);
void SetSSAClient(std::optional<SSAClient> client);
void SetMTLSMDSFiles(std::string root_file, std::string key_file);

}  // namespace cloud::auth::internal::transport::testing
