/*
 * Decides whether an outgoing call carries an original authority, builds it and attaches it to the
 * call's extensions. MaybeForwardIn checks mode, source, service, method and channel, then builds
 * the authority either from the task alone or from the request context through ExtractFromContext.
 * The result travels as an extension of an EndUserCredentialsProto, which is itself an extension
 * of the message set. MaybeAugmentOriginalAuthorityIn completes an authority that is already
 * attached, so it has an effect only after one is there. The entry points without an Environment
 * share one that is built once per process.
 */
#include "security/originalauthorityforwarding/originalauthorityforwarding.h"

#include <algorithm>
#include <chrono>

#include "base/env.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/rate/sometimes.h"
#include "base/status/code.h"
#include "base/status/status.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "security/credsinternal/credsinternal.h"
#include "security/iamauthority/iamauthority.h"
#include "security/originalauthoritycontext/originalauthoritycontext.h"
#include "security/originalauthorityforwarding/ignored_services.h"
#include "security/originalauthorityforwarding/options.h"

namespace security::originalauthorityforwarding {
namespace {

using credentials::EndUserCredentialsProto;
using credentials::ForwardingMetadata;
using credentials::OriginalAuthority;
using context::Monitoring;

constexpr auto kLanguage = ForwardingMetadata::LANGUAGE_HALVANE;

// Only logs, at verbosity 2; the caller still has to return by itself. Progress and success
// messages go through here as well.
template <class... A>
void Refuse(std::string_view format, const A&... args) {
  base::log::V(2).Infof(format, args...);
}

bool IsSelfSource(AuthoritySource s) { return s == Monitoring::SELF || s == Monitoring::LEGACY_SELF; }
bool IsEucSource(AuthoritySource s) { return s == Monitoring::EXPLICIT_EUC || s == Monitoring::LEGACY_EUC; }

void SetOstrelInfoFields(const TaskIdentity& task, credentials::OstrelInfo* info) {
  info->set_ostrel_user(task.user);
  info->set_ostrel_job(task.job);
}

void SetIncomingEndpointInfo(const IncomingEndpointFunc& incoming, OriginalAuthority& authority) {
  if (!incoming) return;
  auto [service, method] = incoming();
  // The endpoint is recorded whole or not at all: a service without a method leaves the field
  // unset.
  if (service.empty() || method.empty()) return;
  authority.mutable_incoming_endpoint_info()->set_service(std::move(service));
  authority.mutable_incoming_endpoint_info()->set_method(std::move(method));
}

// The carrier and the authority are taken by value because this replaces the very extension that a
// caller may have read them from; a reference into `extensions` would change while being written.
void Attach(proto2::bridge::MessageSet& extensions, EndUserCredentialsProto carrier, OriginalAuthority authority) {
  *carrier.MutableExtension(OriginalAuthority::end_user_creds_original_authority) = std::move(authority);
  *extensions.MutableExtension(EndUserCredentialsProto::message_set_extension) = std::move(carrier);
}

// Null when the context holds no validated security or holds one of another kind, since
// dynamic_cast passes null through.
const securityinternalkeys::InternalVs* ValidatedVs(const base::ContextPtr& ctx) {
  return dynamic_cast<const securityinternalkeys::InternalVs*>(securityinternalkeys::FromContext(ctx));
}

// One limiter for the whole process, so that calls failing in the same way log the long
// explanation at most once a minute.
base::rate::Sometimes& ExtractionComplaint() {
  static auto* sometimes = [] {
    auto* s = new base::rate::Sometimes();
    s->Interval = std::chrono::minutes(1);
    return s;
  }();
  return *sometimes;
}

}  // namespace

// Builds the forwarder completely or fails: one pattern that does not compile rejects the whole
// set.
base::Result<std::shared_ptr<const Forwarder>> Forwarder::New(std::string_view ignored_services,
                                                              const std::vector<std::string>& excluded_methods) {
  context::IgnoredServices list;
  if (!list.ParseFromArray(ignored_services.data(), static_cast<int>(ignored_services.size()))) {
    return base::Fail(base::Errorf("failed to parse Auto-Forwarding Ignored Services: %w",
                                   base::Error("proto: cannot parse invalid wire-format data")));
  }
  auto forwarder = std::make_shared<Forwarder>();
  forwarder->ignored_.assign(list.names().begin(), list.names().end());
  // ShouldForward looks services up by binary search, which needs this order.
  std::sort(forwarder->ignored_.begin(), forwarder->ignored_.end());
  for (const std::string& pattern : excluded_methods) {
    std::string expression;
    // Turns a wildcard into a regular expression: "example.FooService.*" becomes
    // "example\.FooService\..*". Characters other than the dot and the star keep their
    // regular-expression meaning, so a lone "(" makes the compilation below fail.
    for (char c : pattern) {
      if (c == '.') {
        expression += "\\.";
      } else if (c == '*') {
        expression += ".*";
      } else {
        expression += c;
      }
    }
    // Quiet stops RE2 from logging a bad pattern itself; the error is returned instead.
    auto re = std::make_unique<re2::RE2>(expression, re2::RE2::Quiet);
    if (!re->ok()) {
      return base::Fail(base::Errorf("error parsing regexp %q: %s", expression, re->error()));
    }
    forwarder->excluded_.push_back(std::move(re));
  }
  return std::shared_ptr<const Forwarder>(std::move(forwarder));
}

bool Forwarder::ShouldForward(AuthoritySource source, std::string_view service, std::string_view method) const {
  if (!IsSelfSource(source) && !IsEucSource(source)) {
    Refuse("OriginalAuthority autoforwarding: should not forward (authority source not supported: %s).",
           Monitoring::AuthoritySource_Name(source));
    return false;
  }
  if (std::binary_search(ignored_.begin(), ignored_.end(), service)) {
    Refuse("OriginalAuthority autoforwarding: should not forward (service is in ignore list).");
    return false;
  }
  // Service "example.FooService" with method "Get" gives "/example.FooService.Get". The match need
  // not start at the slash, so patterns are written without it.
  const std::string subject = base::Sprintf("/%s.%s", service, method);
  for (const auto& re : excluded_) {
    if (re2::RE2::PartialMatch(subject, *re)) {
      Refuse("OriginalAuthority autoforwarding: should not forward (method is in excluded list: %s).", subject);
      return false;
    }
  }
  Refuse("OriginalAuthority autoforwarding: should forward.");
  return true;
}

std::shared_ptr<const Forwarder> NewForwarderOrLog(std::string_view ignored_services,
                                                   const std::vector<std::string>& excluded_methods) {
  auto forwarder = Forwarder::New(ignored_services, excluded_methods);
  if (!forwarder) {
    base::log::Errorf("Failed to create Forwarder: %v; Original Authority forwarding will be disabled.",
                      forwarder.error());
    // MaybeForwardIn treats a null forwarder like the DISABLED mode, so a bad pattern turns
    // forwarding off without failing calls.
    return nullptr;
  }
  return *forwarder;
}

// Built on the first call and then fixed. The excluded methods are read at that moment, so the
// option must be set earlier to count, whereas the mode is read anew for each call.
const Environment& ProcessEnvironment() {
  static const Environment* env = [] {
    auto* e = new Environment();
    e->forwarder = NewForwarderOrLog(BuiltinIgnoredServices(), ExcludedMethods());
    // Without the variable the task stays unset, and no user or job is written into authorities.
    if (!base::Getenv("OSTREL_TASK_HANDLE").empty()) {
      e->task = {host::ostrelletlib::OstrelUser(), host::ostrelletlib::OstrelJob(), true};
    }
    return e;
  }();
  return *env;
}

MessageSetPtr MaybeForward(const base::ContextPtr& ctx, MessageSetPtr extensions, AuthoritySource source,
                           std::string_view service, std::string_view method, const IncomingEndpointFunc& incoming,
                           bool secure) {
  return MaybeForwardIn(ProcessEnvironment(), ctx, std::move(extensions), source, service, method, incoming, secure);
}

MessageSetPtr MaybeForwardIn(const Environment& env, const base::ContextPtr& ctx, MessageSetPtr extensions,
                             AuthoritySource source, std::string_view service, std::string_view method,
                             const IncomingEndpointFunc& incoming, bool secure) {
  // Read once, so that one call sees a single mode even if the option changes meanwhile.
  const int mode = CurrentMode();
  if (mode == DISABLED || !env.forwarder) {
    Refuse("OriginalAuthority autoforwarding: disabled.");
    return extensions;
  }
  // A mode no setting can reach attaches nothing.
  if (mode < DISABLED || mode > ENABLED_V2) return extensions;
  if (source == Monitoring::UNKNOWN_AUTHORITY_SOURCE) {
    if (mode != ENABLED_V2 && mode != ENABLED_KASO) {
      Refuse(
          "OriginalAuthority autoforwarding: source is 0, but not in ENABLED_V2 or ENABLED_KASO mode, so not "
          "forwarding OriginalAuthority.");
      return extensions;
    }
    // From here on an unknown source counts as the process itself, so ShouldForward accepts it and
    // a new carrier can be made below.
    source = Monitoring::SELF;
  }
  // The checks run from here before anything is changed, so a refused call gets its extensions
  // back as they came.
  if (!env.forwarder->ShouldForward(source, service, method)) return extensions;
  if (!secure) {
    Refuse("OriginalAuthority autoforwarding: cannot be forwarded (insecure channel).");
    return extensions;
  }
  if (!extensions) {
    // ENABLED_V2 makes an empty message set for a call that has none. ENABLED_KASO does so only
    // when the skip option is off, and by default it is on. DARKLAUNCH and ENABLED return null.
    if (mode == ENABLED_V2 || (mode == ENABLED_KASO && !KasoSkipNilEncryptedExtensions())) {
      extensions = std::make_shared<proto2::bridge::MessageSet>();
    } else {
      Refuse("OriginalAuthority autoforwarding: cannot be forwarded (nil encrypted extensions).");
      return nullptr;
    }
  }

  std::optional<EndUserCredentialsProto> carrier;
  auto function = ForwardingMetadata::UNSPECIFIED_FORWARDING_FUNCTION;
  const bool has_creds = extensions->HasExtension(EndUserCredentialsProto::message_set_extension);
  // Source and credentials have to agree. Existing credentials with an end-user source are
  // extended, and missing credentials with a self source get a new carrier. The two mixed cases
  // leave `carrier` empty: the code below still runs, but attaches nothing.
  if (has_creds && IsEucSource(source)) {
    const EndUserCredentialsProto& creds = extensions->GetExtension(EndUserCredentialsProto::message_set_extension);
    // An authority that is already there is never overwritten.
    if (creds.HasExtension(OriginalAuthority::end_user_creds_original_authority)) {
      Refuse("OriginalAuthority autoforwarding: OA already present.");
      return extensions;
    }
    // A copy, so the other contents of the credentials survive when Attach writes the extension
    // back.
    carrier = creds;
    function = ForwardingMetadata::TO_EUC_RPCAUTHORITY;
  } else if (!has_creds && IsSelfSource(source)) {
    carrier.emplace();
    function = ForwardingMetadata::TO_SELF_RPCAUTHORITY;
  }

  // This mode never looks at the request context: the authority describes the task and the
  // incoming endpoint and is marked as a system operation.
  if (mode == ENABLED_KASO) {
    OriginalAuthority authority;
    if (env.task.isOstrellet) SetOstrelInfoFields(env.task, authority.mutable_ostrel_info());
    SetIncomingEndpointInfo(incoming, authority);
    // Calling the mutable accessor is enough to mark the empty submessage as present.
    authority.mutable_system_operation();
    ForwardingMetadata* metadata = authority.mutable_forwarding_metadata();
    metadata->set_language(kLanguage);
    metadata->set_forwarding_function(function);
    metadata->set_creation_function(ForwardingMetadata::FROM_SYSTEM_OPERATION);
    metadata->set_auto_forwarded(true);
    if (carrier) Attach(*extensions, std::move(*carrier), std::move(authority));
    Refuse("OriginalAuthority autoforwarding: enabledKASOAssertionMode success.");
    return extensions;
  }

  // DARKLAUNCH extracts too, which exercises this step and logs its failures while the call itself
  // stays unchanged.
  auto extracted = ExtractFromContext(ctx);
  if (!extracted) {
    Refuse("OriginalAuthority autoforwarding: failed to extract OA from context.");
    // Only ENABLED_V2 goes on without an extracted authority; DARKLAUNCH and ENABLED return the
    // extensions as they are.
    if (mode != ENABLED_V2) {
      ExtractionComplaint().Do([] {
        Refuse(
            "OriginalAuthority autoforwarding: OA cannot be extracted from context, so OriginalAuthority cannot be "
            "automatically forwarded. The flag --rpc_forward_original_authority_mode=DARKLAUNCH|ENABLED should be "
            "used with RpcSecurityPolicy which creates validated contexts.");
      });
      return extensions;
    }
    // An empty authority stands in, and FROM_MISSING_CONTEXT tells the receiver that no context
    // backed it.
    extracted = OriginalAuthority();
    extracted->mutable_forwarding_metadata()->set_creation_function(ForwardingMetadata::FROM_MISSING_CONTEXT);
  }
  if (mode == DARKLAUNCH) {
    Refuse("OriginalAuthority autoforwarding: skipped, darklaunch mode.");
    return extensions;
  }
  OriginalAuthority& authority = *extracted;
  SetIncomingEndpointInfo(incoming, authority);
  if (env.task.isOstrellet) SetOstrelInfoFields(env.task, authority.mutable_ostrel_info());
  // The creation function set during extraction is kept, as the lines below add only the other
  // fields. All of them must be set before Attach, which moves the authority away.
  ForwardingMetadata* metadata = authority.mutable_forwarding_metadata();
  metadata->set_auto_forwarded(true);
  metadata->set_language(kLanguage);
  metadata->set_forwarding_function(function);
  if (carrier) Attach(*extensions, std::move(*carrier), std::move(authority));
  Refuse("OriginalAuthority autoforwarding: %v success.", ModeName(mode));
  Refuse("OriginalAuthority autoforwarding: completed.");
  return extensions;
}

void MaybeAugmentOriginalAuthority(const base::ContextPtr& ctx, proto2::bridge::MessageSet* extensions,
                                   AuthoritySource source, std::string_view service, std::string_view method) {
  MaybeAugmentOriginalAuthorityIn(ProcessEnvironment(), ctx, extensions, source, service, method);
}

void MaybeAugmentOriginalAuthorityIn(const Environment& env, const base::ContextPtr& ctx,
                                     proto2::bridge::MessageSet* extensions, AuthoritySource source,
                                     std::string_view service, std::string_view method) {
  // Without credentials, or without an authority inside them, there is nothing to complete, and
  // the extensions stay untouched.
  if (extensions == nullptr || !extensions->HasExtension(EndUserCredentialsProto::message_set_extension)) return;
  const EndUserCredentialsProto& carrier = extensions->GetExtension(EndUserCredentialsProto::message_set_extension);
  if (!carrier.HasExtension(OriginalAuthority::end_user_creds_original_authority)) return;
  const OriginalAuthority& attached = carrier.GetExtension(OriginalAuthority::end_user_creds_original_authority);
  const bool has_outgoing = attached.has_outgoing_endpoint_info();
  const bool context_source = source == Monitoring::CONTEXT || source == Monitoring::LEGACY_CONTEXT;
  // The state is written once: a value that is already present is kept, and context sources never
  // get one.
  const bool add_state = PopulateSecurityContextState() &&
                         !attached.forwarding_metadata().has_security_context_state() && !context_source;
  // For sources other than the context a repeated call ends here: the first one filled in the
  // endpoint and, if the option is on, the state.
  if (!context_source && has_outgoing && !add_state) return;

  // `attached` points into the extensions that Attach rewrites, so the changes are made on a copy.
  OriginalAuthority authority = attached;
  // The first outgoing endpoint stays; a later hop does not replace it.
  if (!has_outgoing) {
    authority.mutable_outgoing_endpoint_info()->set_service(std::string(service));
    authority.mutable_outgoing_endpoint_info()->set_method(std::string(method));
  }
  // A context source appends one entry per call, even when the outgoing endpoint is already known,
  // so the list grows with each pass in call order.
  if (context_source) {
    credentials::FromContextInfo* hop = authority.add_from_context_info();
    if (env.task.isOstrellet) SetOstrelInfoFields(env.task, hop->mutable_ostrel_info());
    hop->mutable_outgoing_endpoint_info()->set_service(std::string(service));
    hop->mutable_outgoing_endpoint_info()->set_method(std::string(method));
  }
  if (add_state) {
    authority.mutable_forwarding_metadata()->set_security_context_state(
        ValidatedVs(ctx) != nullptr ? ForwardingMetadata::SECURITY_CONTEXT_VALIDATED
                                    : ForwardingMetadata::SECURITY_CONTEXT_MISSING);
  }
  // The explicit copy of the carrier is needed because `carrier` refers to the extension being
  // replaced.
  Attach(*extensions, EndUserCredentialsProto(carrier), std::move(authority));
}

base::Result<OriginalAuthority> ExtractFromContext(const base::ContextPtr& ctx) {
  // An authority stored explicitly in the context wins over the validated security context. It is
  // not returned itself but nested in the credentials of a new authority, whose metadata then
  // describes this forwarding step.
  if (const OriginalAuthority* stored = originalauthoritycontext::FromContext(ctx)) {
    OriginalAuthority authority;
    *authority.mutable_end_user_creds()->MutableExtension(OriginalAuthority::end_user_creds_original_authority) =
        *stored;
    authority.mutable_forwarding_metadata()->set_creation_function(ForwardingMetadata::FROM_CONTEXT);
    return authority;
  }
  const securityinternalkeys::InternalVs* vs = ValidatedVs(ctx);
  if (vs == nullptr) {
    return base::Fail(base::Error("OriginalAuthority autoforwarding: no validated security context found in context"));
  }
  // Reached only with a validated context; if its outgoing credentials cannot be obtained, the
  // error goes back unchanged and no partial authority is returned.
  auto outgoing = credsinternal::GetOutgoingCredsFromValidatedContext(ctx);
  if (!outgoing) return base::Fail(outgoing.error());
  OriginalAuthority authority;
  const context::LoggableSecurityContextProto loggable = vs->LoggableProto();
  credentials::OstrelInfo* peer = authority.mutable_rpc_peer_ostrel_info();
  // Empty names are left unset rather than stored as empty strings. The peer submessage itself is
  // present either way, since the mutable accessor above created it.
  if (!loggable.loggable_peer().username().empty()) peer->set_ostrel_user(loggable.loggable_peer().username());
  if (!loggable.loggable_peer().jobname_chosen_by_user().empty()) {
    peer->set_ostrel_job(loggable.loggable_peer().jobname_chosen_by_user());
  }
  *authority.mutable_end_user_creds() = std::move(outgoing->creds);
  (void)PopulateAuthorityInfo(vs, &authority);  // a decision that fails to serialize is left out
  authority.mutable_forwarding_metadata()->set_creation_function(ForwardingMetadata::FROM_CONTEXT);
  return authority;
}

// Adds the IAM decisions of `sec` to `authority`. Both arguments are required, and null gives an
// invalid-argument error, while a context that offers no decisions is a success that adds nothing.
base::Error PopulateAuthorityInfo(const securityinternalkeys::ValidatedSecurity* sec, OriginalAuthority* authority) {
  if (sec == nullptr) return base::status::Error(base::status::kInvalidArgument, "no security context is provided");
  if (authority == nullptr) {
    return base::status::Error(base::status::kInvalidArgument, "no original authority is provided");
  }
  // A cast across to a separate interface: it succeeds only when the concrete context type also
  // implements InfoSource.
  const auto* source = dynamic_cast<const iamauthority::InfoSource*>(sec);
  if (source == nullptr || source->IAMAuthorityInfo() == nullptr) return {};
  return source->IAMAuthorityInfo()->AppendToOriginalAuthority(*authority);
}

}  // namespace security::originalauthorityforwarding
