// The callbacks that the monitoring hooks call: six lists of call monitors, the two
// connection-level lists (dial failures, connection-failure-status messages) and the two stats-tag
// functions. Nothing in the tool fills them; registration appends under the list's write lock,
// and each list's callbacks run under its read lock (a callback must not register into its own
// list). Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/status/status.h"
#include "privacy/monitoringdata/monitoringdata.h"
#include "rpc/rpctypes/rpctypes.h"

namespace debug::talvex {
class Handle;
}  // namespace debug::talvex
namespace proto2::bridge {
class MessageSet;
}  // namespace proto2::bridge

namespace rpc {

class Call;

using PrivacyMonitoringData = std::shared_ptr<const privacy::monitoringdata::MonitoringData>;

struct ClientMonitorInfo {
  std::string Service;
  std::string Method;
  rpctypes::CallInfo CallInfo;
  base::status::Status Status;
  PrivacyMonitoringData PrivacyContextSent;
  std::int32_t ReqCompFmt = 0;
  std::int32_t RespCompFmt = 0;
  std::string RPCType;
  std::int64_t ReqMessageCounts = 0;
  std::int64_t RespMessageCounts = 0;
};

struct ClientResponseMonitorInfo {
  PrivacyMonitoringData PrivacyContextSent;
  PrivacyMonitoringData PrivacyContextReceived;
};

struct ServerMonitorInfo {
  std::string Service;
  std::string Method;
  rpctypes::CallInfo CallInfo;
  base::status::Status Status;
  std::shared_ptr<proto2::bridge::MessageSet> ReqExt;
  std::shared_ptr<proto2::bridge::MessageSet> EncryptedReqExt;
  PrivacyMonitoringData PrivacyContextReceived;
  PrivacyMonitoringData PrivacyContextSent;
  std::int32_t ReqCompFmt = 0;
  std::int32_t RespCompFmt = 0;
  std::string RPCType;
  std::int64_t ReqMessageCounts = 0;
  std::int64_t RespMessageCounts = 0;
};

using ClientMonitor = std::function<void(const ClientMonitorInfo&)>;
using ClientResponseMonitor = std::function<void(const ClientResponseMonitorInfo&)>;
using ServerMonitor = std::function<void(const base::ContextPtr&, const ServerMonitorInfo&)>;

void RegisterClientStartMonitor(ClientMonitor monitor);
void RegisterClientRequestMonitor(ClientMonitor monitor);
void RegisterClientFinishMonitor(ClientMonitor monitor);
void RegisterClientResponseMonitor(ClientResponseMonitor monitor);
void RegisterServerStartMonitor(ServerMonitor monitor);
void RegisterServerFinishMonitor(ServerMonitor monitor);

void runClientStartMonitors(const ClientMonitorInfo& info);
void runClientRequestMonitors(const ClientMonitorInfo& info);
void runClientFinishMonitors(const ClientMonitorInfo& info);
void runClientResponseMonitors(const ClientResponseMonitorInfo& info);
void runServerStartMonitors(const base::ContextPtr& ctx, const ServerMonitorInfo& info);
void runServerFinishMonitors(const base::ContextPtr& ctx, const ServerMonitorInfo& info);

// Whether a list holds a monitor: the hooks build a list's info only when a monitor will read it.
bool clientStartMonitored();
bool clientRequestMonitored();
bool clientFinishMonitored();
bool clientResponseMonitored();
bool serverStartMonitored();
bool serverFinishMonitored();

// Dial failures: the address a network-operation error carried, or none.
using ConnectErrorHook = std::function<void(const std::optional<std::string>& address)>;
void RegisterConnectErrorHook(ConnectErrorHook hook);
void runConnectErrorHook(const std::optional<std::string>& address);

// A CONNECTION_FAILURE_STATUS message arrived (run before it is parsed).
using ConnectionFailureStatusHook = std::function<void()>;
void RegisterConnectionFailureStatusHook(ConnectionFailureStatusHook hook);
void runClientConnectionFailureStatusHook();

// What the stats-tag system records of a finished call.
struct talvexCallRecord {
  bool Server = false;
  rpctypes::CallInfo CallInfo;
  rpctypes::Peer RemotePeer;
  std::string SecurityLevel;  // "SSL_NONE", "SSL_INTEGRITY" or "SSL_PRIVACY_AND_INTEGRITY"
  base::status::Status Status;
  std::string Service;
  std::string Method;
  std::int32_t RequestPayloadFormat = 0;
  std::int32_t ResponsePayloadFormat = 0;
};

using TalvexRecordCall = std::function<void(const base::ContextPtr&, const talvexCallRecord&)>;
using TalvexStartServerCall =
    std::function<void(const std::shared_ptr<const debug::talvex::Handle>&, std::uint64_t id, Call&)>;
// Replace the functions (unset by default; an empty function unsets). Not while calls run.
void SetTalvexRecordCall(TalvexRecordCall f);
void SetTalvexStartServerCall(TalvexStartServerCall f);
const TalvexRecordCall& talvexRecordCall();
const TalvexStartServerCall& talvexStartServerCall();

}  // namespace rpc
