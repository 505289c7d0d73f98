// What this package keeps for the life of the process, and the seams tests replace. For the
// package's own files and its test support (testing/testing.h) only.
#pragma once

#include "cloud/transport/internal/cert/signer.h"

namespace cloud::transport::internal::cert::hooks {

// Puts `cred` in force for SignerCred (null: the built-in one); returns the one it replaced.
SignerCredFunc SetSignerCred(SignerCredFunc cred);
// Forgets DefaultSource's answer, so the next call computes it again.
void ResetDefaultSource();

}  // namespace cloud::transport::internal::cert::hooks
