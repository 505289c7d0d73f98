// The backend's half of sending a client call: netAddrConn::sendRPC.
#include <mutex>

#include "base/format.h"
#include "base/log/log.h"
#include "rpc/call/call.h"
#include "rpc/client/client_intercept.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/hooks/call_hooks.h"
#include "rpc/observability/policy/aclreg/aclreg.h"
#include "rpc/observability/policy/proxied/proxied.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/stream/stream.h"
#include "rpc/wire/framing.h"

namespace rpc {
namespace {

namespace aclreg = observability::policy::aclreg;

base::status::Status rpcStatus(rpcstatus::Code code, std::string message) {
  return base::status::Status(rpcstatus::RPCSpace(), code, std::move(message));
}

// The protocol-buffer package of the call's method, or of its stream when the method names none.
const std::string& packageNameOf(const Call& call) {
  static const std::string* const none = new std::string();
  const std::string& name = call.md != nullptr ? call.md->packageName() : *none;
  if (name.empty() && call.sd != nullptr) return call.sd->packageName();
  return name;
}

// Whether the process's outbound access check lets `call` (on connection `c`) go out.
bool outboundAllowed(const Call& call, const std::string& packageName, const std::string& dialAddr) {
  aclreg::OutboundInfo info;
  info.ProtoPackageName = packageName;
  info.Service = call.service;
  info.Method = call.method_name;
  info.OstrelCell = call.remote_peer.OstrelCell;
  info.PhysicalOstrelCell = call.remote_peer.PhysicalOstrelCell;
  info.UnauthenticatedHost = call.remote_peer.UnauthenticatedHost;
  info.Username = call.remote_peer.User;
  info.RemoteAddress = call.remote_addr;
  info.IsOstrelJob = call.remote_peer.IsOstrelJob;
  const base::ContextPtr& ctx = call.call_context ? call.call_context : call.parent_context;
  info.IsExempt = observability::policy::proxied::IsExempt(ctx) || (call.client != nullptr && call.client->IsExempt());
  info.protocol = aclreg::Protocol::kInHouseRPC;
  info.DialAddr = dialAddr;
  info.OstrelJobName = call.remote_peer.Job;
  return aclreg::OutboundACL()->IsAllowed(info);
}

}  // namespace

base::status::Status netAddrConn::sendRPC(const std::shared_ptr<Call>& call,
                                          const observability::interceptors::intercept::Params& params) {
  if (auto v = base::log::V(2)) v.Infof("%v: sendRPC(%s)", String(), call->String());
  std::shared_ptr<conn> c;
  bool dialed, boosted;
  if (base::status::Status st = rLock(); !st.is_null()) return st;
  c = conn_;
  dialed = dialed_;
  boosted = privacyBoosted_;
  rUnlock();
  if (!dialed) return rpcStatus(rpcstatus::kServerError, "server connection lost");
  if (!c) {
    base::log::Errorf("%v: BUG: dial succeeded but conn is nil", String());
    return rpcStatus(rpcstatus::kUnreachable, "rpc: BUG: nil conn in sendRPC");
  }

  if (base::status::Status st = interceptClientSend(*call, *c, params); !st.is_null()) return st;

  // Filed under the read lock, so that a close that has already emptied the table cannot miss
  // the call: a closing connection answers its status instead.
  if (base::status::Status st = rLock(); !st.is_null()) return st;
  addCall(call->id, call);
  rUnlock();

  Call& k = *call;
  std::unique_lock lock(k.mu);
  if (std::shared_ptr<const base::status::Status> cancelled = k.cancelStatus.load()) return *cancelled;
  if (!k.req) k.req = newRequestHeader();
  RPC_Request& req = *k.req;

  // Only a call that is signed but not encrypted is upgraded: marking an encrypted call as
  // boosted would let the hooks keep its payload's bytes.
  const bool candidate = k.signed_ && !k.encrypted;
  const bool upgrade = (candidate && boosted) || c->auth().UpgradeSecurityLevelToPrivacy(candidate);
  if (candidate && upgrade) {
    k.encrypted = !observability::policy::rpcdefaults::SendRequestedSecurityLevel();
    k.wire_security_level = SecurityLevel::kPrivacy;
    k.privacy_boosted = true;
    req.set_payload_display_when_private(true);
  }

  k.remote_addr = c->raddr().address;
  k.effective_qos = host::netqos::Class(c->effectiveQOS());
  // The call keeps the connection's security object, and with it the connection.
  k.auth_info = std::shared_ptr<CallAuthInfo>(c, &c->auth());
  k.remote_peer = c->auth().RemotePeer();
  if (!k.delegated_role.empty() && k.delegation_token.empty()) {
    rpctypes::Peer role;
    role.PrimaryRole = k.delegated_role;
    auto token = c->auth().DelegationToken(role);
    if (!token) {
      return rpcStatus(rpcstatus::kClientError,
                       base::Sprintf("cannot delegate role %q: %v", k.delegated_role, token.error()));
    }
    k.delegation_token = std::move(*token);
  }

  bool requiresPackageNames;
  {
    std::lock_guard connLock(c->mu);
    // A resent header keeps no version from an earlier connection.
    if (!c->sentRequestVersion) {
      req.set_protocol_version(3);
      c->sentRequestVersion = true;
    } else {
      req.clear_protocol_version();
    }
    requiresPackageNames = c->serverRequiresPackageNames;
  }

  const std::string& packageName = packageNameOf(k);
  const bool overUnix = k.client != nullptr && k.client->protocol() == "unix";
  if (!overUnix && !aclreg::OutboundACLAllowsAll() && !outboundAllowed(k, packageName, cc_.target())) {
    return rpcStatus(rpcstatus::kDependencyBlocked,
                     base::Sprintf("%s.%s: rpc denied by outboundacl", k.service, k.method_name));
  }

  if (k.bidi_streaming && k.bidi_stream != nullptr) k.bidi_stream->initPeer(k.remote_addr, k.remote_peer);

  MessagePtr m = k.newMessage();
  if (requiresPackageNames && !packageName.empty()) req.set_package_name(packageName);
  FramePayload payload;
  if (k.args) {
    payload = static_cast<const google::protobuf::Message*>(k.args.get());
  } else {
    payload = base::ByteView(k.marshaled_args);
  }
  const writeRPCResp res =
      writeRPC(c.get(), k.writeContext(), *m, &req, payload, k.md, k.sd, 0, k.deadline_done.get(), k.request_format);
  if (!res.st.is_null()) return res.st;

  if (!res.timeout) {
    k.request_len = res.n;
    k.wire_out_bytes += res.n;
    if (!k.request_payload_logged) {
      m->hd.PureControlMessage = req.has_stream_header() && req.stream_header().pure_control_message();
      runHooksLocked(k, hookClientRequestSent, &m->hd);
      k.request_payload_logged = true;
    }
    if (!k.fail_fast) return {};
  }
  // The frame was never queued: nothing of the call is on the wire.
  if (res.completeTimeout) removeCall(k.id, &k);
  k.args.reset();
  return {};
}

}  // namespace rpc
