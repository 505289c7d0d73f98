/*
 * Owns the key under which a request context keeps its holder, and decides whether that holder is
 * carried along when a context is detached.
 */
#include "privacy/wrapper/holder_key.h"

#include <any>
#include <memory>

#include "debug/detach/detach.h"
#include "privacy/wrapper/options.h"

namespace privacy::wrapper {

class PrivacyContextWrapper;

namespace internal {
namespace {

constexpr debug::contextkey::Key kWrapperKey{"privacy.wrapperKey"};

}  // namespace

const debug::contextkey::Key* WrapperKey() { return &kWrapperKey; }

void RegisterPreserve() {
  debug::detach::RegisterPreserveFunc(&kWrapperKey, [](const std::any& value) {
    // Returned as it is when the option is off or the value has another type; the pointer form of
    // any_cast gives null there instead of throwing.
    debug::detach::Preserved preserved;
    // The same holder, shared: both contexts serialise on its mutex.
    if (RpcPropagationOption()->Load() && std::any_cast<std::shared_ptr<PrivacyContextWrapper>>(&value) != nullptr) {
      preserved.value = value;
    }
    return preserved;
  });
}

}  // namespace internal
}  // namespace privacy::wrapper
