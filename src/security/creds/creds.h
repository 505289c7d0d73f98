// creds: end-user credentials (on whose behalf a request runs) classified, checked and put in
// loggable form. Thread-safe: pure functions over a caller's message.
#pragma once

#include <optional>

#include "base/error.h"
#include "security/proto/end_user_credentials.pb.h"

namespace security::creds {

// A view of one credentials message; an absent message (null) reads as empty credentials.
// REQUIRES: the message outlives the view.
class EndUserCreds {
 public:
  explicit EndUserCreds(const credentials::EndUserCredentialsProto* proto) : proto_(proto) {}
  const credentials::EndUserCredentialsProto& proto() const;

 private:
  const credentials::EndUserCredentialsProto* proto_;
};

// True for the kinds that say who the user is (bit `type` of USER_TYPE_MASK).
bool IsUserType(int type);

// The kind of the first user-type authenticator in list order; 0 when there is none.
int UserType(const EndUserCreds& creds);

// The empty error for well-formed credentials: at most one user-type authenticator and an
// asserted user exactly when the access assertion asks for one. A null wrapper, and an access
// assertion unknown to this schema (kept among the unknown fields), are errors.
base::Error WellFormed(const EndUserCreds* creds);

// The credentials with every cookie, ticket, token and secret left out: the authenticators'
// loggable forms, the asserted user, the assertion, the reasons, whether an IAM token is present,
// the approvers and the loggable form of a carried original authority. Nullopt for a null
// wrapper.
std::optional<credentials::LoggableEndUserCredentialsProto> LoggableProto(const EndUserCreds* creds);

// The loggable form of an original authority: its kind of operation, origin, endpoints, cluster
// identity, decisions and forwarding metadata; none of its credentials. A decision that does not
// decode is left out with a WARNING.
credentials::LoggableOriginalAuthority LoggableAuthority(const credentials::OriginalAuthority& authority);

}  // namespace security::creds
