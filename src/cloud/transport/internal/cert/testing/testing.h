// Test support of the certificate sources: a signer key of the test's own, and forgetting the
// process-wide default source. Only test targets link this library.
//
// REQUIRES: used on one thread, while no source is being made or asked.
#pragma once

#include "cloud/transport/internal/cert/signer.h"

namespace cloud::transport::internal::cert::testing {

// Makes SignerCred answer with `cred` while it lives, then as before.
class ScopedSignerCred {
 public:
  explicit ScopedSignerCred(SignerCredFunc cred);
  ~ScopedSignerCred();
  ScopedSignerCred(const ScopedSignerCred&) = delete;
  ScopedSignerCred& operator=(const ScopedSignerCred&) = delete;

 private:
  SignerCredFunc previous_;
};

// DefaultSource computes its answer afresh at the next call.
void ResetDefaultSource();

}  // namespace cloud::transport::internal::cert::testing
