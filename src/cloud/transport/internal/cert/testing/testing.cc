/*
 * Passes the test helpers on to the package's process-wide hooks, with ScopedSignerCred keeping
 * the signer function it replaced until it ends.
 */
#include "cloud/transport/internal/cert/testing/testing.h"

#include <utility>

#include "cloud/transport/internal/cert/hooks.h"

namespace cloud::transport::internal::cert::testing {

ScopedSignerCred::ScopedSignerCred(SignerCredFunc cred) : previous_(hooks::SetSignerCred(std::move(cred))) {}

// Nested scopes must end in reverse order, since each puts back what it found.
ScopedSignerCred::~ScopedSignerCred() { hooks::SetSignerCred(std::move(previous_)); }

void ResetDefaultSource() { hooks::ResetDefaultSource(); }

}  // namespace cloud::transport::internal::cert::testing
