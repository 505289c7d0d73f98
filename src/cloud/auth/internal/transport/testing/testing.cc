/*
 * Replaces the agent-related parts of the process-wide state for tests. Each setter holds the
 * state's mutex while it forgets the stored auto-configuration and installs its replacement, so an
 * answer from an earlier source does not outlive the change.
 */
#include "cloud/auth/internal/transport/testing/testing.h"

#include <utility>

#include "cloud/auth/internal/transport/hooks.h"

namespace cloud::auth::internal::transport::testing {
namespace {

// The caller must hold state.mu. Clearing queried is what makes the next lookup ask the source
// again.
void Forget(hooks::State& state) {
  state.queried = false;
  state.plaintext_address.reset();
  state.mtls_address.clear();
}

}  // namespace

void SetAutoConfigSource(internal::AutoConfigSource source) {
  hooks::State& state = hooks::Get();
  std::lock_guard<std::mutex> l(state.mu);
  Forget(state);
  state.source = std::move(source);
}

void SetSSAClient(std::optional<SSAClient> client) {
  hooks::State& state = hooks::Get();
  std::lock_guard<std::mutex> l(state.mu);
  Forget(state);
  state.ssa_client = std::move(client);
}

void SetMTLSMDSFiles(std::string root_file, std::string key_file) {
  hooks::State& state = hooks::Get();
  std::lock_guard<std::mutex> l(state.mu);
  Forget(state);
  // An empty path goes back to the fixed place, not to an empty file name.
  state.root_file = root_file.empty() ? base::os::FixedPlace(kMTLSMDSRootFile) : std::move(root_file);
  state.key_file = key_file.empty() ? base::os::FixedPlace(kMTLSMDSKeyFile) : std::move(key_file);
}

}  // namespace cloud::auth::internal::transport::testing
