// The request-context key of the privacy-context holder, shared by this package's files only.
#pragma once

#include "debug/contextkey/key.h"

namespace privacy::wrapper::internal {

// The key under which a request context stores its std::shared_ptr<PrivacyContextWrapper>.
const debug::contextkey::Key* WrapperKey();

// Registers the holder's preserve function with the detach registry.
void RegisterPreserve();

}  // namespace privacy::wrapper::internal
