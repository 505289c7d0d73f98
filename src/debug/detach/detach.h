// detach: the process-wide registry of preserve functions, one per request-context key.
//
// A preserve function says how the value stored under its key survives when work is detached
// from a request: it returns the value to carry into the detached context (none: the key is
// left out) and an optional clean-up to run when the detached work ends. Packages register
// theirs from their Init(); registering after the first detach is a programming error.
#pragma once

#include <any>
#include <functional>
#include <optional>
#include <utility>

namespace debug::detach {

struct Preserved {
  std::optional<std::any> value;  // nullopt: leave the key out of the detached context
  std::function<void()> cleanup;  // may be empty
};
using PreserveFunc = std::function<Preserved(const std::any& value)>;

// Stores `fn` under `key` (the address of a contextkey::Key), replacing an earlier one.
// Aborts the process with "detach.RegisterPreserveFunc called after detach.FromContext" once
// a detach has read the registry.
void RegisterPreserveFunc(const void* key, PreserveFunc fn);

// The function registered for `key`, or nullptr. Marks the registry as used by a detach.
const PreserveFunc* LookupForDetach(const void* key);

}  // namespace debug::detach
