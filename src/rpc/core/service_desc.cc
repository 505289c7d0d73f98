/*
 * Settles and guards the security levels of methods and streams, and provides the lookup, printing
 * and path splitting of service descriptions. Level texts become SecState numbers in Init, which
 * registration runs once. After that, Override may replace a state once and Upgrade may only raise
 * it, while readers load the atomics without a lock. Printing shows the configured texts, not the
 * current states.
 */
#include "rpc/core/service_desc.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include <limits>

#include "base/demangle.h"
#include "base/format.h"
#include "base/log/log.h"

namespace rpc {
namespace {

// A function-local static, so the switch is ready even when another file's static initialiser uses
// it first.
std::atomic<bool>& OverridesAllowed() {
  static std::atomic<bool> allowed{false};
  return allowed;
}

SecState LevelToState(const std::string& name, const std::string& level,
                      const std::source_location& where) {
  // No text means no stated level. That stays distinct from "NONE", because security() reads
  // kUnset as kIntegrity.
  if (level.empty()) return SecState::kUnset;
  // Matching is exact: "none" in lower case is logged as unknown and becomes
  // kStrongPrivacyAndIntegrity.
  if (level == "NONE") return SecState::kNone;
  if (level == "INTEGRITY") return SecState::kIntegrity;
  if (level == "PRIVACY_AND_INTEGRITY") return SecState::kPrivacyAndIntegrity;
  if (level == "STRONG_PRIVACY_AND_INTEGRITY") return SecState::kStrongPrivacyAndIntegrity;
  // A misspelt level must not drop the requirement: it asks for the strongest one.
  base::log::ErrorDepth(where, "RPC: unknown security level at initialization: ", name, level);
  return SecState::kStrongPrivacyAndIntegrity;
}

void Override(std::atomic<bool>& used, std::atomic<std::uint32_t>& target, const std::string& name,
              const std::string& level, const std::source_location& where) {
  // The exchange lets exactly one caller through, even when several race. A refused call uses up
  // the chance too, so permission must be granted before the first attempt.
  if (used.exchange(true)) return;
  if (!OverridesAllowed().load()) {
    base::log::WarningDepth(where, "RPC: security level override was called but is not allowed");
    return;
  }
  // Unlike Upgrade, this can lower the level, for instance from INTEGRITY to NONE.
  target.exchange(static_cast<std::uint32_t>(LevelToState(name, level, where)));
}

std::string TypeName(const google::protobuf::Message* m) {
  return m ? m->GetTypeName() : "<nil>";
}

}  // namespace

std::string_view SecStateText(SecState state) {
  switch (state) {
    case SecState::kNone: return "NONE";
    case SecState::kIntegrity: return "INTEGRITY";
    case SecState::kPrivacyAndIntegrity: return "PRIVACY_AND_INTEGRITY";
    case SecState::kStrongPrivacyAndIntegrity: return "STRONG_PRIVACY_AND_INTEGRITY";
    default: return "";
  }
}

void SetSecurityLevelOverridesAllowed(bool allowed) { OverridesAllowed().store(allowed); }

void SecurityStates::Init(const std::string& name, const std::string& level,
                          const std::string& server_required_level,
                          const std::source_location& where) const {
  // These stores are unconditional, so an override or upgrade made before the first Init is lost.
  // Threads that arrive while it runs wait until both states are set.
  std::call_once(secure_state_init_once_, [&] {
    security_state_.store(static_cast<std::uint32_t>(LevelToState(name, level, where)));
    server_required_security_state_.store(static_cast<std::uint32_t>(
        server_required_level.empty() ? SecState::kStrongPrivacyAndIntegrity
                                      : LevelToState(name, server_required_level, where)));
  });
}

void SecurityStates::OverrideSecurityLevel(const std::string& name, const std::string& level,
                                           const std::source_location& where) const {
  Override(security_state_override_used_, security_state_, name, level, where);
}

void SecurityStates::OverrideServerRequiredSecurityLevel(const std::string& name,
                                                         const std::string& level,
                                                         const std::source_location& where) const {
  Override(server_required_security_state_override_used_, server_required_security_state_, name,
           level, where);
}

SecState SecurityStates::security() const {
  // Relaxed order is enough for a single number that publishes no other data.
  const auto state = static_cast<SecState>(security_state_.load(std::memory_order_relaxed));
  return state == SecState::kUnset ? SecState::kIntegrity : state;
}

SecState SecurityStates::server_required() const {
  // Returned as stored, with no default applied: before Init this is kUnset.
  return static_cast<SecState>(server_required_security_state_.load(std::memory_order_relaxed));
}

bool SecurityStates::Upgrade(SecState level) const {
  const auto wanted = static_cast<std::uint32_t>(level);
  std::uint32_t current = security_state_.load();
  for (;;) {
    // Compares against the level that readers see. From unset (0), a request for kIntegrity (2)
    // returns false and stores nothing, while kPrivacyAndIntegrity (3) replaces the 0 and returns
    // true.
    const std::uint32_t effective =
        current == 0 ? static_cast<std::uint32_t>(SecState::kIntegrity) : current;
    if (wanted <= effective) return false;
    // On failure, current is reloaded with the stored value and the comparison runs again, so a
    // stronger level set meanwhile by another thread is not overwritten with a weaker one.
    if (security_state_.compare_exchange_weak(current, wanted)) return true;
  }
}

namespace internal {

FailFastOption FailFastOf(bool given, bool fail_fast) {
  // The value is ignored when it was not given, so a default false is not taken for an explicit
  // off.
  if (!given) return FailFastOption::kUnset;
  return fail_fast ? FailFastOption::kOn : FailFastOption::kOff;
}

}  // namespace internal

base::Result<std::unique_ptr<google::protobuf::FileDescriptorProto>> ServiceDesc::ProtoDesc() const {
  // The search goes by file name although the error names the service, so filename must equal the
  // path compiled into the schema.
  const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(filename);
  if (file == nullptr) {
    return base::Fail(base::Errorf("rpc: could not find descriptor for %s", full_name));
  }
  auto proto = std::make_unique<google::protobuf::FileDescriptorProto>();
  // The caller owns this copy; the pool keeps its own descriptor.
  file->CopyTo(proto.get());
  return proto;
}

std::string ServiceDesc::DebugString() const {
  std::string out = base::Sprintf(
      "&{Filename:%s ServiceName:%s HandlerType:%s GRPCHandlerType:%s FullName:%s "
      "FailureDetectionDelay:%v Methods:[",
      filename, service_name, base::Demangle(handler_type.name()),
      base::Demangle(grpc_handler_type.name()), full_name, failure_detection_delay);
  for (std::size_t i = 0; i < methods.size(); ++i) {
    const MethodDesc& m = methods[i];
    // The arguments follow the order of the format text, so a new field needs its place in both.
    // The handler and the settled states are not printed: an overridden method still shows its
    // original level text.
    out += base::Sprintf(
        "%s{MethodName:%s PackageName:%s ArgumentType:%s ResultType:%s StreamType:%s "
        "LegacyResponseType:%s Protocol:%s Deadline:%v DuplicateSuppression:%t FailFast:%t "
        "ClientLogging:%d ServerLogging:%d SecurityLevel:%s ServerRequiredSecurityLevel:%s "
        "ResponseFormat:%s RequestFormat:%s SecurityLabel:%s EndUserCredsRequested:%t "
        "LegacyClientInitialTokens:%d LegacyServerInitialTokens:%d ClientMaxTokens:%d "
        "ServerMaxTokens:%d OptionalFields:%d}",
        i == 0 ? "" : " ", m.method_name, m.package_name, TypeName(m.argument_type),
        TypeName(m.result_type), TypeName(m.stream_type), TypeName(m.legacy_response_type),
        m.protocol, m.deadline, m.duplicate_suppression, m.fail_fast, m.client_logging,
        m.server_logging, m.security_level, m.server_required_security_level, m.response_format,
        m.request_format, m.security_label, m.end_user_creds_requested,
        m.legacy_client_initial_tokens, m.legacy_server_initial_tokens, m.client_max_tokens,
        m.server_max_tokens, m.optional_fields);
  }
  out += "] Streams:[";
  for (std::size_t i = 0; i < streams.size(); ++i) {
    out += base::Sprintf("%s{StreamName:%s PackageName:%s}", i == 0 ? "" : " ",
                         streams[i].stream_name, streams[i].package_name);
  }
  out += base::Sprintf("] OptionalFields:%d}", optional_fields);
  return out;
}

std::pair<std::string_view, std::string_view> ParseMethodView(std::string_view path) {
  // The shortest accepted forms, "/S/M" and "/S.M", have four characters.
  if (path.size() < 4 || path.front() != '/') return {};
  const std::size_t slash = path.rfind('/');
  // The last slash divides, so dots stay in the service: "/pkg.Service/Method" has it at index 12
  // and gives "pkg.Service" and "Method".
  if (slash != 0) return {path.substr(1, slash - 1), path.substr(slash + 1)};
  const std::size_t dot = path.find('.');
  if (dot == std::string_view::npos) return {};
  // With the leading slash alone, the first dot divides: "/Service.Method" gives "Service" and
  // "Method", but "/pkg.Service.Method" gives "pkg" and "Service.Method".
  return {path.substr(1, dot - 1), path.substr(dot + 1)};
}

std::pair<std::string, std::string> ParseMethod(std::string_view path) {
  const auto [service, method] = ParseMethodView(path);
  // Copies both parts, so the result may outlive the path, which the views from ParseMethodView
  // may not.
  return {std::string(service), std::string(method)};
}

}  // namespace rpc
