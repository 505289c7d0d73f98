// Test support of the metadata client: replacing its platform hooks and forgetting what the
// package keeps for the life of the process. Only test targets link this library.
//
// REQUIRES: used on one thread, while no metadata call is in progress.
#pragma once

#include <memory>

#include "cloud/auth/metadata/internal/hooks.h"

namespace cloud::auth::metadata::testing {

// Puts `hooks` in force while it lives, then the hooks in force before. Start from
// internal::PlatformHooks() and replace what the test controls.
class ScopedHooks {
 public:
  explicit ScopedHooks(internal::Hooks hooks);
  ~ScopedHooks();
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;

 private:
  std::shared_ptr<const internal::Hooks> previous_;
};

// Forgets the package-level on-VM answer and the cached project id, numeric project id and
// instance id, so the next call asks again.
void ResetForTesting();

}  // namespace cloud::auth::metadata::testing
