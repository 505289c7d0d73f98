// authenticator: the loggable form of one authenticator of end-user credentials: its kind and
// the identifiers it names, never its cookie, ticket, token or secret. An internal login ticket
// is parsed (and its signature checked) to log who it names; one that fails logs as not
// parsable. Thread-safe.
#pragma once

#include "security/proto/end_user_credentials.pb.h"

namespace security::authenticator {

credentials::LoggableAuthenticatorProto LoggableProto(const credentials::AuthenticatorProto& authenticator);

}  // namespace security::authenticator
