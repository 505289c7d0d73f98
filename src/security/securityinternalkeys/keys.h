// securityinternalkeys: the request-context key under which the RPC security policy stores the
// validated security context of a call it has checked, and the operations that the credential
// and original-authority libraries read from that value. A value offers an operation set when it
// derives from its interface (found with dynamic_cast).
#pragma once

#include <memory>
#include <optional>

#include "base/context.h"
#include "debug/contextkey/key.h"
#include "security/proto/end_user_credentials.pb.h"
#include "security/proto/security_context.pb.h"

namespace security::securityinternalkeys {

inline constexpr debug::contextkey::Key kContextKey{"security.ValidatedSecurity"};

// The value stored under kContextKey, as std::shared_ptr<const ValidatedSecurity>.
class ValidatedSecurity {
 public:
  virtual ~ValidatedSecurity() = default;
};

// What the outgoing end-user credentials are derived from. Thread-safe: read from any thread.
class InternalSecCtx : public virtual ValidatedSecurity {
 public:
  // The request's IAM attributes, when it has them.
  virtual std::optional<credentials::IAMRequestAttributes> IAMAttributes() const = 0;
  // The internal identity (whose `euc` holds the context's own credentials), when there is one.
  virtual std::optional<context::InternalIAMIdentity> InternalIAMIdentity() const = 0;
  virtual context::LoggableSecurityContextProto LoggableProto() const = 0;
  // The validated user, when the call has one.
  virtual std::optional<credentials::UserPrincipalProto> User() const = 0;
};

// What original-authority forwarding reads. Thread-safe: read from any thread.
class InternalVs : public virtual ValidatedSecurity {
 public:
  virtual std::optional<credentials::IAMRequestAttributes> IAMAttributes() const = 0;
  virtual context::LoggableSecurityContextProto LoggableProto() const = 0;
  virtual std::optional<credentials::UserPrincipalProto> User() const = 0;
};

// A child of `parent` carrying `value` under kContextKey.
base::ContextPtr WithValidatedSecurity(base::ContextPtr parent, std::shared_ptr<const ValidatedSecurity> value);

// The value under kContextKey in `ctx`; null when there is none (or it is of another type).
const ValidatedSecurity* FromContext(const base::ContextPtr& ctx);

}  // namespace security::securityinternalkeys
