// originalauthorityforwarding: attaching the caller's original authority (on whose behalf a call
// chain runs) to an outgoing call's encrypted extensions, as the process-wide forwarding mode,
// the call's authority source, the built-in ignored services, the excluded method patterns and
// the channel's security decide, and completing an attached authority with the outgoing endpoint,
// a hop record and the security-context state.
//
// Forwarding never fails a call: every refusal is a verbosity-2 line beginning
// "OriginalAuthority autoforwarding: " and the extensions go out as they came. The forwarder and
// the cluster-task identity are built by the first call and kept. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "base/context.h"
#include "base/result.h"
#include "base/status/proto/message_set.pb.h"
#include "security/proto/end_user_credentials.pb.h"
#include "security/proto/security_context.pb.h"
#include "security/securityinternalkeys/keys.h"

namespace security::originalauthorityforwarding {

using AuthoritySource = context::Monitoring::AuthoritySource;
using MessageSetPtr = std::shared_ptr<proto2::bridge::MessageSet>;
// The service and method of the incoming call being served; empty strings when none.
using IncomingEndpointFunc = std::function<std::pair<std::string, std::string>()>;

// The ignored services and excluded method patterns.
class Forwarder {
 public:
  // From a serialized IgnoredServices and the excluded-method patterns ("." literal, "*" any
  // run); fails for a list that does not parse or a pattern that does not compile.
  static base::Result<std::shared_ptr<const Forwarder>> New(std::string_view ignored_services,
                                                            const std::vector<std::string>& excluded_methods);
  // Whether a call of `source` to `service`.`method` may carry a forwarded authority.
  bool ShouldForward(AuthoritySource source, std::string_view service, std::string_view method) const;

 private:
  std::vector<std::string> ignored_;  // sorted
  std::vector<std::unique_ptr<re2::RE2>> excluded_;
};

// This process's cluster user and job, when it runs as a cluster task.
struct TaskIdentity {
  std::string user;
  std::string job;
  bool isOstrellet = false;
};

// Everything a forwarding decision reads once per process.
struct Environment {
  std::shared_ptr<const Forwarder> forwarder;  // null: forwarding unavailable
  TaskIdentity task;
};

// Builds the forwarder, or logs "Failed to create Forwarder: <error>; Original Authority
// forwarding will be disabled." at ERROR and returns null.
std::shared_ptr<const Forwarder> NewForwarderOrLog(std::string_view ignored_services,
                                                   const std::vector<std::string>& excluded_methods);

// The process's environment: the built-in ignore list, the excluded-method option as it is at
// the first call, and the task identity from OSTREL_TASK_HANDLE; built once.
const Environment& ProcessEnvironment();

// The message set to send in place of `extensions` (the same, a new one, or null). `secure` says
// that the connection carries a channel-security setting.
MessageSetPtr MaybeForward(const base::ContextPtr& ctx, MessageSetPtr extensions, AuthoritySource source,
                           std::string_view service, std::string_view method, const IncomingEndpointFunc& incoming,
                           bool secure);
// The same with a given environment.
MessageSetPtr MaybeForwardIn(const Environment& env, const base::ContextPtr& ctx, MessageSetPtr extensions,
                             AuthoritySource source, std::string_view service, std::string_view method,
                             const IncomingEndpointFunc& incoming, bool secure);

// Completes the authority attached to `extensions` (nothing when none is attached).
void MaybeAugmentOriginalAuthority(const base::ContextPtr& ctx, proto2::bridge::MessageSet* extensions,
                                   AuthoritySource source, std::string_view service, std::string_view method);
void MaybeAugmentOriginalAuthorityIn(const Environment& env, const base::ContextPtr& ctx,
                                     proto2::bridge::MessageSet* extensions, AuthoritySource source,
                                     std::string_view service, std::string_view method);

// The authority of `ctx`: the one stored under the original-authority key, else one made from
// the validated security context (its outgoing credentials, peer and decisions).
base::Result<credentials::OriginalAuthority> ExtractFromContext(const base::ContextPtr& ctx);

// Appends the decisions that `sec` offers to `authority`. INVALID_ARGUMENT for a null argument.
base::Error PopulateAuthorityInfo(const securityinternalkeys::ValidatedSecurity* sec,
                                  credentials::OriginalAuthority* authority);

}  // namespace security::originalauthorityforwarding
