// originalauthoritycontext: the request-context key under which a caller stores an explicit
// original authority for its outgoing calls. The value is a
// std::shared_ptr<const google::protobuf::Message> holding a security.credentials.
// OriginalAuthority (see originalauthoritycontext.h for the typed access); work detached from
// the request carries a deep copy of it. This half needs none of the credential schemas, so a
// program that only registers the preserve function (the tool's start-up) links none.
#pragma once

#include "debug/contextkey/key.h"

namespace security::originalauthoritycontext {

inline constexpr debug::contextkey::Key kOaContextKey{"originalauthoritycontext.oaContextKey"};

// Registers the key's preserve function with the detach registry. Later calls do nothing.
void Init();

}  // namespace security::originalauthoritycontext
