/*
 * Condenses the agent's session result into the context that an SSAAuthInfo keeps for good. Fields
 * are copied one by one, so what is not named here, such as the keys in the session state, does
 * not reach the RPC layer.
 */
#include "cloud/transport/ssa/authinfo/authinfo.h"

#include "base/format.h"

namespace cloud::transport::ssa::authinfo {

base::Result<std::shared_ptr<const SSAAuthInfo>> NewSSAAuthInfo(const ::ssa::proto::SessionResult* result) {
  if (result == nullptr) return base::Fail(base::Errorf("NewSsaAuthInfo given nil session result"));
  ::ssa::proto::SSAContext context;
  context.set_application_protocol(result->application_protocol());
  // Copied only when present: calling the mutable accessor would create an empty identity, and
  // PeerIdentity would then no longer return null.
  if (result->has_peer_identity()) *context.mutable_peer_identity() = result->peer_identity();
  if (result->has_local_identity()) *context.mutable_local_identity() = result->local_identity();
  context.set_peer_cert_fingerprint(result->peer_cert_fingerprint());
  context.set_local_cert_fingerprint(result->local_cert_fingerprint());
  // An absent state reads as its zero values.
  context.set_tls_version(result->state().tls_version());
  context.set_ciphersuite(result->state().tls_ciphersuite());
  context.set_is_handshake_resumed(result->state().is_handshake_resumed());
  return std::make_shared<const SSAAuthInfo>(std::move(context));
}

}  // namespace cloud::transport::ssa::authinfo
