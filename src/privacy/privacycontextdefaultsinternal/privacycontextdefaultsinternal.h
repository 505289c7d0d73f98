// privacycontextdefaultsinternal: the process-wide hook that the default privacy configuration
// calls each time it sets the default origin product id. It does nothing until a program
// replaces it.
//
// Thread-safe: the hook is replaced and fetched under a mutex and called outside it, so a hook
// may itself replace the hook.
#pragma once

#include <cstdint>
#include <functional>

#include "privacy/proto/privacy_context_default_config.pb.h"

namespace privacy::privacycontextdefaultsinternal {

using OriginProductIDHookFunc =
    std::function<void(std::int32_t product_id, privacy::context::PrivacyContextDefaultConfig::Source source)>;

// Calls the current hook with the product id just set and the source that set it.
void OriginProductIDHook(std::int32_t product_id, privacy::context::PrivacyContextDefaultConfig::Source source);

// Replaces the hook; an empty function restores the one that does nothing.
void SetOriginProductIDHook(OriginProductIDHookFunc hook);

}  // namespace privacy::privacycontextdefaultsinternal
