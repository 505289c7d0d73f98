/*
 * Copies a call's current facts into plain values, so a record does not follow later changes to
 * the call. Absent headers, security objects and channels leave defaults behind.
 */
#include "rpc/call/call_info.h"

#include "rpc/call/call.h"

namespace rpc {

std::int32_t GetPayloadFormat(const Call& call, bool request) {
  if (request) {
    return call.req != nullptr && call.req->has_payload_format() ? call.req->payload_format() : 0;
  }
  return call.resp.has_payload_format() ? call.resp.payload_format() : 0;
}

// ParentRequestID, Streaming and LegacyStreamType are not filled here, so they keep the record's
// defaults even when the call has such facts.
rpctypes::CallInfo callInfo(const Call& call) {
  rpctypes::CallInfo info;
  info.Start = call.start;
  info.Elapsed = call.elapsed;
  info.ServerStart = call.server_start;
  info.ServerElapsed = call.server_elapsed;
  info.ElapsedOnSend = call.elapsed_on_send;
  info.ElapsedOnRecv = call.elapsed_on_recv;
  info.ElapsedOnCloseSend = call.elapsed_on_close_send;
  info.RequestLen = call.request_len;
  info.RespLen = call.resp_len;
  info.QOS = call.effective_qos.value();
  info.WireInBytes = call.wire_in_bytes;
  info.WireOutBytes = call.wire_out_bytes;
  info.RemoteAddr = call.remote_addr;
  info.RemotePeer = call.remote_peer;
  info.RequestID = call.id;
  info.TraceID = call.span.TraceID;
  // Either bit is enough: a mask of 0x8000 gives true, 0x10 gives false.
  info.TracingEnabled = (call.span.Mask & 0x8001) != 0;
  if (call.auth_info != nullptr) info.Protocol = call.auth_info->Protocol();
  // The authentication system's numbering: 0 none, 1 integrity, 2 integrity and privacy.
  info.SecurityLevel = static_cast<rpctypes::SecurityLevel>(call.SecurityLevel());
  if (auto criticality = call.getRPCHeaderCriticality()) info.Criticality = static_cast<int>(*criticality);
  info.IsRequestAttempt = call.is_request_attempt;
  // Server calls and unattached ones have no channel; false in IsSecurityProtocolEmpty may
  // therefore just mean that nobody was asked.
  if (call.client != nullptr) {
    info.InsecureDialUserID = call.client->insecureDialUserID();
    info.IsLocal = call.client->isLocal();
    info.IsSecurityProtocolEmpty = call.client->securityProtocol().empty();
  }
  return info;
}

}  // namespace rpc
