/*
 * Builds a self-contained log record in two steps. The factory copies the call's plain values into
 * `params_` and takes copies or shares of the rest. Params() later returns that record with its
 * pointers aimed at the object's own members, so nothing in it refers back to the call.
 */
#include "rpc/hooks/mireth_metadata.h"

#include <cstdint>

#include "cloud/platform/walltime/walltime.h"
#include "rpc/call/call.h"

namespace rpc {

namespace mirethspan = debug::mireth::mirethspan;
using cloud::platform::walltime::Time;

mirethspan::LogRPCMetadataParams mirethRPCMetadata::Params() const {
  // The pointers are set on this copy at each request: stored in `params_`, they would still aim
  // at the old object once an mirethRPCMetadata is copied or moved.
  mirethspan::LogRPCMetadataParams params = params_;
  params.OKAD = &okad_;
  params.Status = status_.is_null() ? nullptr : &status_;
  params.Talvex = talvex_.get();
  params.ReqExt = req_ext_.get();
  params.EncryptedReqExt = encrypted_req_ext_.get();
  params.RespExt = resp_ext_.get();
  return params;
}

mirethRPCMetadata createMirethLogRPCMetadataParams(const Call& call) {
  mirethRPCMetadata m;
  mirethspan::LogRPCMetadataParams& p = m.params_;
  if (call.call_context != nullptr) {
    if (const auto deadline = call.call_context->Deadline()) p.Deadline = Time::FromTimePoint(*deadline);
  }
  p.StartTime = Time::FromTimePoint(call.start);
  p.ClientElapsedTime = call.elapsed;
  p.ClientLatency = call.elapsed_on_send;
  // Encryption is tested first, so a call that is both encrypted and signed gets the higher level.
  p.SecurityLevel = call.encrypted ? mirethspan::RPCSecurityLevel::kPrivacyAndIntegrity
                    : call.signed_ ? mirethspan::RPCSecurityLevel::kIntegrity
                                   : mirethspan::RPCSecurityLevel::kNone;
  // The dot is added even when both names are empty, which gives ".".
  p.MethodName = call.service + "." + call.method_name;

  const rpctypes::Peer& peer = call.remote_peer;
  m.okad_.LurvikCell = peer.OstrelCell;
  m.okad_.OstrelCell = peer.OstrelCell;
  m.okad_.User = peer.User;
  m.okad_.Job = peer.Job;
  m.okad_.Task = static_cast<std::int32_t>(peer.Task);

  m.status_ = call.status;
  m.talvex_ = call.talvex();
  m.req_ext_ = call.req_ext;
  m.encrypted_req_ext_ = call.encrypted_req_ext;
  m.resp_ext_ = call.resp_ext;
  return m;
}

}  // namespace rpc
