/*
 * Swaps the process-wide platform hooks for a test and clears the answers that the package keeps.
 */
#include "cloud/auth/metadata/testing/testing.h"

#include "cloud/auth/metadata/internal/state.h"

namespace cloud::auth::metadata::testing {

ScopedHooks::ScopedHooks(internal::Hooks hooks)
    : previous_(internal::ReplaceHooks(std::make_shared<const internal::Hooks>(std::move(hooks)))) {}

// previous_ may be null, which makes CurrentHooks fall back to the platform's hooks. Nested scopes
// must end in reverse order.
ScopedHooks::~ScopedHooks() { internal::ReplaceHooks(previous_); }

void ResetForTesting() {
  internal::ProjectIDValue().Reset();
  internal::NumericProjectIDValue().Reset();
  internal::InstanceIDValue().Reset();
  internal::OnVMAnswer& on_vm = internal::PackageOnVM();
  std::lock_guard<std::mutex> l(on_vm.mu);
  on_vm.answer.reset();
}

}  // namespace cloud::auth::metadata::testing
