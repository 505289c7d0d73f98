// The core layer of the in-house RPC (rpc/core/): service and method descriptions and their
// registry, the runtime's options, errors and server identity, the table of active calls, the
// writer list, header redaction, the host congestion reading, the buffer pools and the payload
// codecs. It uses no other layer of the runtime.
//
// Descriptions of the services of the in-house RPC system, as generated code fills them.
//
// A ServiceDesc holds one MethodDesc per unary method and one StreamDesc per streaming method.
// Generated package initialisers build each description once (a function-local static), then
// hand it to RegisterServiceDesc (registry.h), which settles each method's and stream's security
// states. The configuration fields are written before registration and only read afterwards;
// the security states are atomics, so every operation here may be called from any thread.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/saturate.h"

namespace google::protobuf {
class FileDescriptorProto;
class Message;
}  // namespace google::protobuf

namespace rpc {

class Call;
class Stream;  // a flow-controlled stream of the framework

// Effective security level of a method or stream.
enum class SecState : std::uint32_t {
  kUnset = 0,  // read as kIntegrity
  kNone = 1,
  kIntegrity = 2,
  kPrivacyAndIntegrity = 3,
  kStrongPrivacyAndIntegrity = 4,
};

// "NONE", "INTEGRITY", ...; "" for kUnset and for any value above 4.
std::string_view SecStateText(SecState state);

// What a description says about fail-fast.
enum class FailFastOption { kUnset = 0, kOff = 1, kOn = 2 };

// The server adapter of one unary method: takes the service implementation (whatever the
// serving program registered, typically a pointer to the server interface), the call and the
// decoded request; sets the call's reply on success.
using MethodHandler = base::Error (*)(const std::any& server, Call& call,
                                      const google::protobuf::Message& request);
// The server adapter of one streaming method.
using StreamHandler = base::Error (*)(const base::ContextPtr& ctx, const std::any& server,
                                      Stream& stream);

// What the call path reads alike from a method or a stream description.
class RpcDesc {
 public:
  virtual ~RpcDesc() = default;
  virtual std::int32_t clientLogging() const = 0;
  virtual bool endUserCredsRequested() const = 0;
  virtual FailFastOption failFast() const = 0;
  virtual const std::string& name() const = 0;
  virtual const std::string& packageName() const = 0;
  // The required level; kIntegrity while none is settled.
  virtual SecState secState() const = 0;
  virtual const std::string& securityLabel() const = 0;
  virtual const std::string& securityLevel() const = 0;
  virtual std::int32_t serverLogging() const = 0;
  virtual SecState serverRequiredSecState() const = 0;
  virtual const std::string& serverRequiredSecurityLevel() const = 0;
  // The default deadline, and whether the description gives one.
  virtual std::pair<std::chrono::nanoseconds, bool> timeout() const = 0;
  // Raises the required level to `level` when that is stronger; true when it raised it.
  virtual bool upgradeSecState(SecState level) const = 0;
};

// Security states shared by method and stream descriptions; settled by Init.
class SecurityStates {
 public:
  SecurityStates() = default;
  SecurityStates(const SecurityStates&) = delete;
  SecurityStates& operator=(const SecurityStates&) = delete;

  // Settles both states once from the two level texts; later calls do nothing. A text that
  // names no level is logged at ERROR (attributed to `where`) and read as
  // kStrongPrivacyAndIntegrity, so that a misspelt level never lowers the requirement.
  void Init(const std::string& name, const std::string& level,
            const std::string& server_required_level, const std::source_location& where) const;
  // Replace one state, at most once each, and only while overrides are permitted.
  void OverrideSecurityLevel(const std::string& name, const std::string& level,
                             const std::source_location& where) const;
  void OverrideServerRequiredSecurityLevel(const std::string& name, const std::string& level,
                                           const std::source_location& where) const;

  SecState security() const;
  SecState server_required() const;
  bool Upgrade(SecState level) const;

 private:
  mutable std::atomic<std::uint32_t> security_state_{0};
  mutable std::atomic<std::uint32_t> server_required_security_state_{0};
  mutable std::once_flag secure_state_init_once_;
  mutable std::atomic<bool> security_state_override_used_{false};
  mutable std::atomic<bool> server_required_security_state_override_used_{false};
};

namespace internal {
// Unset when the description gives no fail-fast value, else on or off.
FailFastOption FailFastOf(bool given, bool fail_fast);
}  // namespace internal

// The RpcDesc operations and the security-state steps of a method or stream description,
// read from the fields both kinds have (Desc names itself through name()).
template <class Desc>
class DescOperations : public RpcDesc {
 public:
  // Settles the security states once (RegisterServiceDesc runs it); log lines name `where`.
  void Init(const std::source_location& where = std::source_location::current()) const {
    self().states.Init(self().name(), self().security_level, self().server_required_security_level, where);
  }
  void OverrideSecurityLevel(const std::string& level,
                             const std::source_location& where = std::source_location::current()) const {
    self().states.OverrideSecurityLevel(self().name(), level, where);
  }
  void OverrideServerRequiredSecurityLevel(
      const std::string& level, const std::source_location& where = std::source_location::current()) const {
    self().states.OverrideServerRequiredSecurityLevel(self().name(), level, where);
  }

  std::int32_t clientLogging() const override { return self().client_logging; }
  bool endUserCredsRequested() const override { return self().end_user_creds_requested; }
  FailFastOption failFast() const override {
    return internal::FailFastOf((self().optional_fields & Desc::kHasFailFast) != 0, self().fail_fast);
  }
  const std::string& packageName() const override { return self().package_name; }
  SecState secState() const override { return self().states.security(); }
  const std::string& securityLabel() const override { return self().security_label; }
  const std::string& securityLevel() const override { return self().security_level; }
  std::int32_t serverLogging() const override { return self().server_logging; }
  SecState serverRequiredSecState() const override { return self().states.server_required(); }
  const std::string& serverRequiredSecurityLevel() const override { return self().server_required_security_level; }
  std::pair<std::chrono::nanoseconds, bool> timeout() const override {
    return {base::SecondsToDuration(self().deadline), (self().optional_fields & Desc::kHasDeadline) != 0};
  }
  bool upgradeSecState(SecState level) const override { return self().states.Upgrade(level); }

 private:
  const Desc& self() const { return static_cast<const Desc&>(*this); }
};

// One unary method. Presence bits of optional_fields read by the framework:
// 0x1 answers with a stream, 0x4 deadline given, 0x10 fail_fast given, 0x20 client_logging
// given, 0x40 server_logging given.
struct MethodDesc final : DescOperations<MethodDesc> {
  std::string method_name;
  std::string package_name;
  const google::protobuf::Message* argument_type = nullptr;
  const google::protobuf::Message* result_type = nullptr;
  const google::protobuf::Message* stream_type = nullptr;
  bool set_default_legacy_handler_stream_type = false;
  const google::protobuf::Message* legacy_response_type = nullptr;
  std::string protocol;
  double deadline = 0;  // seconds
  bool duplicate_suppression = false;
  bool fail_fast = false;
  std::int32_t client_logging = 0;
  std::int32_t server_logging = 0;
  std::string security_level;
  std::string server_required_security_level;
  std::string response_format;
  std::string request_format;
  std::string security_label;
  bool end_user_creds_requested = false;
  std::int64_t legacy_client_initial_tokens = 0;
  std::int64_t legacy_server_initial_tokens = 0;
  std::int64_t client_max_tokens = 0;
  std::int64_t server_max_tokens = 0;
  std::uint32_t optional_fields = 0;
  MethodHandler handler = nullptr;

  static constexpr std::uint32_t kHasStreamType = 0x1;
  static constexpr std::uint32_t kHasDeadline = 0x4;
  static constexpr std::uint32_t kHasFailFast = 0x10;
  static constexpr std::uint32_t kHasClientLogging = 0x20;
  static constexpr std::uint32_t kHasServerLogging = 0x40;

  const std::string& name() const override { return method_name; }

  SecurityStates states;
};

// One streaming method. Presence bits of optional_fields read by the framework differ from
// MethodDesc's: 0x80 client_logging, 0x100 server_logging, 0x200 deadline, 0x400 fail_fast,
// 0x1000 legacy_mixed_result_type given.
struct StreamDesc final : DescOperations<StreamDesc> {
  std::string stream_name;
  std::string package_name;
  const google::protobuf::Message* client_message_type = nullptr;
  const google::protobuf::Message* server_message_type = nullptr;
  std::int64_t client_initial_tokens = 0;
  std::int64_t server_initial_tokens = 0;
  std::int64_t client_max_tokens = 0;
  std::int64_t server_max_tokens = 0;
  std::string token_unit;
  std::string security_level;
  std::string server_required_security_level;
  std::string security_label;
  std::int32_t client_logging = 0;
  std::int32_t server_logging = 0;
  double deadline = 0;  // seconds
  bool fail_fast = false;
  bool end_user_creds_requested = false;
  std::string response_format;
  std::string request_format;
  const google::protobuf::Message* legacy_result_type = nullptr;
  const google::protobuf::Message* legacy_stream_type = nullptr;
  const google::protobuf::Message* legacy_mixed_result_type = nullptr;
  std::uint32_t optional_fields = 0;
  StreamHandler handler = nullptr;

  static constexpr std::uint32_t kHasClientLogging = 0x80;
  static constexpr std::uint32_t kHasServerLogging = 0x100;
  static constexpr std::uint32_t kHasDeadline = 0x200;
  static constexpr std::uint32_t kHasFailFast = 0x400;
  static constexpr std::uint32_t kHasLegacyMixedResultType = 0x1000;

  const std::string& name() const override { return stream_name; }

  SecurityStates states;
};

// One service. The registry keeps a pointer to it and never copies it, so a description lives
// for the rest of the process once registered. Method and stream descriptions are not copyable
// (their states are settled in place): size the vectors at construction and fill them in place.
struct ServiceDesc {
  std::string filename;      // path of the schema file that declares the service
  std::string service_name;  // short name
  std::type_index handler_type = typeid(void);       // the server interface to implement
  std::type_index grpc_handler_type = typeid(void);  // the same for the gRPC form
  std::string full_name;     // package, dot, short name
  double failure_detection_delay = 0;  // seconds
  std::vector<MethodDesc> methods;
  std::vector<StreamDesc> streams;
  std::uint32_t optional_fields = 0;

  // The schema file of `filename` from the process-wide registry of compiled schemas; fails
  // with "rpc: could not find descriptor for <full_name>" when it is not registered.
  base::Result<std::unique_ptr<google::protobuf::FileDescriptorProto>> ProtoDesc() const;

  // The record with its field names, for diagnostics.
  std::string DebugString() const;
};

// Splits "/pkg.Service/Method" (or "/Service.Method") into service and method; two empty texts
// when the path has neither form.
std::pair<std::string, std::string> ParseMethod(std::string_view path);
// The same split as views into `path`.
std::pair<std::string_view, std::string_view> ParseMethodView(std::string_view path);

// The process-wide switch that lets the override operations act; off unless a program sets it.
void SetSecurityLevelOverridesAllowed(bool allowed);

}  // namespace rpc
