// credsinternal: whether end-user credentials say by themselves whose they are, completing them
// with an assertion, and the outgoing credentials of a call derived from the validated security
// context in its request context. Every result is a new message or a deep copy. Thread-safe.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "security/proto/end_user_credentials.pb.h"

namespace security::credsinternal {

// True when the credentials name their user: a user-type authenticator other than a service
// role, or, without one, an asserted user or the ANONYMOUS assertion.
bool IsSelfContained(const credentials::EndUserCredentialsProto& creds);

// `creds` completed by `assertion`: its access assertion (cleared when the assertion has none)
// and asserted user, with the service-role authenticators dropped. Fails with INVALID_ARGUMENT
// for credentials that are already self-contained, and with INTERNAL when the result is not
// well-formed or not self-contained.
base::Result<credentials::EndUserCredentialsProto> MakeSelfContained(const credentials::EndUserCredentialsProto& creds,
                                                                      const credentials::EndUserCredentialsProto& assertion);

// How GetOutgoingCredsFromValidatedContext came by its credentials.
enum class OutgoingKind {
  kOwnSelfContained = 2,  // the context's own credentials, self-contained as they were
  kAsserted = 3,          // completed or built from the context's user (or ANONYMOUS)
};

struct OutgoingCreds {
  credentials::EndUserCredentialsProto creds;
  OutgoingKind kind = OutgoingKind::kAsserted;
  int user_type = 0;  // the kind of the first user-type authenticator, for kOwnSelfContained
};

// The credentials an outgoing call carries on behalf of the validated security context stored
// in `ctx`. Fails with FAILED_PRECONDITION without one, INTERNAL when the stored value lacks the
// operations needed or the result is not well-formed.
base::Result<OutgoingCreds> GetOutgoingCredsFromValidatedContext(const base::ContextPtr& ctx);

}  // namespace security::credsinternal
