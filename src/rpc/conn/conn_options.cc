/*
 * Exchanges channel options with the server and applies what it sends. A client sends its options
 * with sendClientOptions and reads the answer with awaitServerOptions; later updates enter through
 * handleServerOptions. Both receiving paths meet in applyServerOptions, which checks the message,
 * has receiveServerOptions store its fields under the connection's mutex, lowers the compression
 * limit and tells the channel after the mutex is released. Sequence numbers keep an old update
 * from overwriting a newer one, and option messages are logged only after the fields they mark as
 * sensitive are removed.
 */
#include "rpc/conn/conn_options.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include "base/executor/executor.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/protodeps/protodeps.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/core/options.h"
#include "rpc/observability/monitor/netmon/netmon.h"
#include "rpc/proto/channel_options.pb.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/wire/frame.h"
#include "rpc/wire/framing.h"
#include "security/proto/permission_usage.pb.h"
#include "security/reportingreg/reportingreg.h"

namespace rpc {
namespace {

namespace netmon = observability::monitor::netmon;

// The client protocol CLIENT_HANDLES_UNKNOWN_SERVER_OPTIONS.
constexpr std::int32_t kClientProtocolVersion = 3;
constexpr std::int32_t kHealthCheckVersion = 4;
// The security protocol whose options frames are signed but not encrypted.
constexpr std::string_view kLocalCookieAuth = "local_cookie_auth";
// The in-house RPC protocol, as the restriction-usage registry numbers RPC protocols.
constexpr std::string_view kUsageReportProtocol = "1";

base::status::Status serverError(std::string message) {
  return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kServerError, std::move(message));
}

// Gives the log text of an options message without the fields whose numbers are listed. It strips
// a copy, because the original is still to be sent or applied; with no numbers listed, the copy is
// skipped.
std::string withoutSensitiveFields(const google::protobuf::Message& m,
                                   const google::protobuf::RepeatedField<std::int64_t>& numbers) {
  if (numbers.empty()) return m.ShortDebugString();
  std::unique_ptr<google::protobuf::Message> copy(m.New());
  copy->CopyFrom(m);
  const google::protobuf::Descriptor* d = copy->GetDescriptor();
  const google::protobuf::Reflection* r = copy->GetReflection();
  for (const std::int64_t n : numbers) {
    // The numbers are 64-bit and may come from the peer. Without this test the cast could wrap:
    // 4294967301 (2^32 + 5) would turn into 5 and clear the wrong field.
    if (n < 1 || n > INT_MAX) continue;
    const int number = static_cast<int>(n);
    // A known number is cleared here and also removed from the unknown fields below, where the
    // parser puts an entry whose wire type does not match the schema.
    if (const google::protobuf::FieldDescriptor* f = d->FindFieldByNumber(number)) r->ClearField(copy.get(), f);
    // A field this schema does not know yet carries its secret all the same.
    r->MutableUnknownFields(copy.get())->DeleteByNumber(number);
  }
  return copy->ShortDebugString();
}

// The usage report as the reporting registry takes it: the same fields under the same numbers.
security_rpc_restrictions::PermissionUsageReport registryReport(const PermissionUsageReport& report) {
  security_rpc_restrictions::PermissionUsageReport out;
  out.ParseFromString(report.SerializeAsString());
  return out;
}

// Text for the log only. matched_permission wins when both fields are set.
std::string matchedPermission(const PermissionUsageReport& report) {
  if (report.has_matched_permission()) return report.matched_permission().ShortDebugString();
  if (report.has_matched_permission_new()) return report.matched_permission_new().ShortDebugString();
  return "<nil>";
}

// Hands the report to the process's usage reporter on a task of its own, so that the reader
// never waits for the reporter; without a thread for it the report is dropped.
void reportUsage(conn& c, const PermissionUsageReport& report) {
  base::log::Warningf(
      "RPC /%s.%s would have been rejected by RPC restrictions, but report_usage was enabled. More information: %s "
      "Matched permission: %v",
      report.service(), report.method(), report.context_url(), matchedPermission(report));
  // The name and the report go into the task by value, since the task may run after the connection
  // is gone. The caller holds c.mu, so nothing here may lock it.
  std::string peer = c.auth().RemotePeer().User;
  if (base::Error refused = base::RunInBackground([r = registryReport(report), peer = std::move(peer)] {
        security::reportingreg::Reporter()->ReportRestrictionUsage(r, kUsageReportProtocol, peer);
      })) {
    base::log::Warningf("%v: the usage report is dropped: %v", c.String(), refused);
  }
}

// What receiveServerOptions tells its caller: applied is false for an outdated message, and label
// is empty when the message brought no new one.
struct received {
  bool applied = false;
  std::string label;
};

received receiveServerOptions(conn& c, const RPC_ServerChannelOptions& o) {
  if (auto v = base::log::V(2)) v.Infof("%v: recvServerOptions %s", c.String(), filterServerSensitiveOptionsStr(o));
  // Held to the end of the function, so a whole message is stored before another can be compared
  // with recvSeq.
  std::lock_guard lock(c.mu);
  if (o.has_sequence_number()) {
    // recvSeq starts at -1, so a first message numbered 0 is accepted. After number 3, another 3
    // or a 2 is dropped and a 4 is taken. A message without a number is applied and leaves recvSeq
    // as it was.
    if (o.sequence_number() <= c.recvSeq) {
      if (auto v = base::log::V(2)) {
        v.Infof("ignoring old server options with sequence number %d < conn.recvSeq = %d", o.sequence_number(),
                c.recvSeq);
      }
      return {};
    }
    c.recvSeq = o.sequence_number();
  }
  received out{true, {}};
  // The message is an update: when the lame-duck or package-name field is absent, the value from
  // an earlier message stays.
  if (o.has_lameduck_mode() && o.lameduck_mode().has_in_lameduck()) {
    c.serverLameduck.mode = o.lameduck_mode().in_lameduck();
  }
  if (o.has_netmon_remote_label() && !o.netmon_remote_label().label().empty()) {
    // The label is also returned, so that the caller can pass it to the channel once the mutex is
    // free.
    out.label = o.netmon_remote_label().label();
    netmon::SetRemoteLabel(c.netmonEntry(), out.label);
  }
  if (o.has_failure_detection_delay()) c.checker().SetFailureDelay(&o.failure_detection_delay());
  if (o.has_package_name_option() && o.package_name_option().has_require_package_names()) {
    c.serverRequiresPackageNames = o.package_name_option().require_package_names();
  }
  // Unlike the package-name option, the presence of the outer option is enough here; an unset
  // server_streaming_supported is read as its default.
  if (o.has_streaming_option()) c.allowFlowControl = o.streaming_option().server_streaming_supported();
  if (o.has_permission_usage_report()) reportUsage(c, o.permission_usage_report());
  c.sendResponseExtensionsOnAbortedStream = false;
  return out;
}

// handleServerOptions; `duringHandshake` turns a payload that does not decode into a failure.
base::status::Status applyServerOptions(netAddrConn& nc, conn& c, base::ByteView payload, bool encrypted,
                                        optionsChannel* channel, bool duringHandshake) {
  RPC_ServerChannelOptions o;
  if (!o.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
    const std::string text = base::Sprintf("%v: cannot unmarshal server options: %v", nc.String(),
                                           base::Error(base::protodeps::kErrParse));
    base::log::Errorf("%s", text);
    // During the handshake a payload that does not decode fails the connection attempt. Later it
    // is only logged, and the options already in force stay.
    return duringHandshake ? serverError(text) : base::status::Status();
  }
  // Tested before anything is stored, so a refused message changes nothing on the connection. A
  // connection without a security protocol is exempt.
  if (!encrypted && !c.auth().Protocol().empty() && o.sensitive_options_size() > 0) {
    return serverError(base::Sprintf("sensitive options from server %s unencrypted", nc.addr()));
  }
  const received r = receiveServerOptions(c, o);
  // An outdated message counts as success but must not touch the compression limit or the channel.
  if (!r.applied) return {};

  bool mode = false;
  {
    // The mutex is taken again, as receiveServerOptions has released it. The mode is read back
    // from the connection and not from the message, which may carry no lame-duck field.
    std::lock_guard lock(c.mu);
    if (o.has_max_payload_format()) {
      // A ceiling below 0 is no format at all, as 0 is.
      const std::int32_t ceiling = std::max(o.max_payload_format().max_format(), 0);
      // The limit only goes down here: with 4 stored, a ceiling of 3 gives 3, and a later 4 leaves
      // it at 3. A ceiling of -2 counts as 0.
      if (ceiling < c.maxSupportedCompressionFormat.load()) c.maxSupportedCompressionFormat.store(ceiling);
    } else {
      // A message that names no ceiling sets the limit to 1.
      c.maxSupportedCompressionFormat.store(1);
    }
    mode = c.serverLameduck.mode;
  }
  // The channel is called without c.mu, so a callback that locks it cannot deadlock on this task.
  // It hears of the mode only when nc.duck returns true.
  if (nc.duck(mode) && channel != nullptr) channel->duck(&nc, mode);
  if (!r.label.empty() && channel != nullptr) channel->setOKAD(&nc, r.label);
  return {};
}

}  // namespace

base::status::Status sendClientOptions(conn& c, base::Duration requestedFDD, ClientChannelOptionSetter* balancer) {
  RPC_ClientChannelOptions o;
  RPC_FailureDetectionDelayOption* fdd = o.mutable_failure_detection_delay();
  // Sent as seconds in a double, so 1500 ms becomes 1.5.
  fdd->set_fdd(std::chrono::duration<double>(requestedFDD).count());
  fdd->set_health_check_version(kHealthCheckVersion);
  o.mutable_netmon_remote_label()->set_label(netmon::LocalLabel());
  o.mutable_max_payload_format()->set_max_format(OfferedPayloadFormat());
  o.mutable_client_streaming_option()->set_send_response_extensions_on_abort(true);

  RPC_Request header;
  header.set_type(RPC_Request::CHANNEL_OPTIONS);
  header.set_id(0);
  header.set_protocol_version(kClientProtocolVersion);

  // The balancer runs after the defaults are filled in, so it can change them, and before the
  // sequence number is set, so it cannot change that. It is called without c.mu.
  if (balancer != nullptr) balancer->SetClientChannelOptions(o);

  MessagePtr m = msgalloc(0);
  const std::string protocol = c.auth().Protocol();
  // The handshake must have set wireProtocol and the security object by now. With a protocol in
  // use, the frame is signed and also encrypted, except under local_cookie_auth, where it is only
  // signed. awaitServerOptions demands a signed answer under the same condition.
  if (c.wireProtocol >= 7 && !protocol.empty()) {
    m->signed_ = true;
    m->encrypted = protocol != kLocalCookieAuth;
  }
  {
    // Taking the number and advancing it under one lock gives each message its own: 0 first, then
    // 1. The lock ends before the write, which may block. sentVersion is set before the write and
    // stays set if that fails.
    std::lock_guard lock(c.mu);
    o.set_sequence_number(c.sendSeq);
    c.sendSeq += 1;
    c.sentVersion = true;
  }
  if (auto v = base::log::V(2)) v.Infof("%v: sendClientOptions %s", c.String(), filterClientSensitiveOptionsStr(o));
  writeRPCResp resp = writeRPC(&c, base::Background(), *m, &header, &o, nullptr, nullptr, 0, nullptr, 0);
  return resp.st;
}

base::status::Status awaitServerOptions(netAddrConn& nc, conn& c, optionsChannel* channel) {
  // Reads a single frame on the caller's task. The connection's reader task must not be running
  // yet, because the frame reader serves one task at a time.
  RPC_Response header;
  readRPCReq req = startReadRPC(c, header);
  // A failure to start the read is put into the same result as a failure to finish it, so the
  // block below reports both.
  base::Result<MessagePtr> m =
      req.err ? base::Result<MessagePtr>(std::unexpected(req.err)) : finishReadRPC(c, header, std::move(req.msg), req.n, {});
  if (!m) {
    base::log::Infof("%v: readRPC failed for ServerOptions: %v", nc.String(), m.error());
    const base::status::Status st = rpcstatus::Default(m.error(), rpcstatus::kServerError);
    // Keeps the space and code and adds the server's address to the message.
    return base::status::Status(st.space(), st.code(),
                                base::Sprintf("reading channel options from server %s: %v", nc.addr(), st.message()));
  }
  const std::int32_t type = header.type();
  if (auto v = base::log::V(2)) {
    v.Infof("%v.awaitServerOptions got %s %s", nc.String(), requestTypeName(type), header.ShortDebugString());
  }
  switch (type) {
    case RPC_Request::CONNECTION_FAILURE_STATUS: {
      if (auto v = base::log::V(2)) v.Infof("Receive ConnectionFailureStatus during the server option handshake.");
      // The notice is handed to the channel, but the function still ends in the error at the
      // bottom, since no options arrived. The channel shares ownership, so the notice outlives
      // this frame.
      auto notice = std::make_shared<const ConnectionFailureStatus>(decodeConnectionFailureStatus((*m)->pay));
      if (channel != nullptr) channel->setConnectionFailureStatus(nc.addr(), true, std::move(notice));
      break;
    }
    case RPC_Request::CHANNEL_OPTIONS:
      // An unsigned answer is refused before it is decoded. Signing is enough at this point, as
      // local_cookie_auth does not encrypt; applyServerOptions makes the stricter test for
      // sensitive options.
      if (c.wireProtocol >= 7 && !c.auth().Protocol().empty() && !(*m)->signed_) {
        return serverError(base::Sprintf("server %s: secure channel options unprotected", nc.addr()));
      }
      return applyServerOptions(nc, c, (*m)->pay, (*m)->encrypted, channel, true);
    default:
      break;
  }
  // Reached for a failure notice and for any type other than channel options, so the handshake
  // cannot go on without the server's options.
  return serverError(base::Sprintf("received %s while awaiting server options", requestTypeName(type)));
}

base::status::Status handleServerOptions(netAddrConn& nc, conn& c, base::ByteView payload, bool encrypted,
                                         optionsChannel* channel) {
  // The false makes a payload that does not decode a logged event and not an error. Unencrypted
  // sensitive options still return one.
  return applyServerOptions(nc, c, payload, encrypted, channel, false);
}

ConnectionFailureStatus decodeConnectionFailureStatus(base::ByteView payload) {
  ConnectionFailureStatus notice;
  if (!notice.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
    // A decoding failure is logged and not returned: the caller gets a notice holding whatever was
    // parsed before the failure, perhaps nothing.
    base::log::Errorf("cannot unmarshal connection failure status: %v", base::Error(base::protodeps::kErrParse));
  }
  return notice;
}

// Stores the options on the connection without the compression limit or the calls to the channel,
// which belong to applyServerOptions. An empty result means either an outdated message or one
// without a label.
std::string recvServerOptions(conn& c, const RPC_ServerChannelOptions& options) {
  return receiveServerOptions(c, options).label;
}

// The message names its own sensitive fields: sensitive_options holds their field numbers.
std::string filterClientSensitiveOptionsStr(const RPC_ClientChannelOptions& options) {
  return withoutSensitiveFields(options, options.sensitive_options());
}

std::string filterServerSensitiveOptionsStr(const RPC_ServerChannelOptions& options) {
  return withoutSensitiveFields(options, options.sensitive_options());
}

}  // namespace rpc
