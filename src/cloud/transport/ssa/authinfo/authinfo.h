// What a session set up through the legacy secure session agent is, as the RPC layer sees it:
// the negotiated protocol, version and suite, both identities and certificate fingerprints,
// and the security level (privacy and integrity).
//
// Immutable after creation: safe from any thread.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "cloud/transport/ssa/proto/ssa.pb.h"

namespace cloud::transport::ssa::authinfo {

// The protection a connection gives its calls, as RPC layers grade it.
enum class SecurityLevel { kInvalidSecurityLevel, kNoSecurity, kIntegrityOnly, kPrivacyAndIntegrity };

class SSAAuthInfo {
 public:
  explicit SSAAuthInfo(::ssa::proto::SSAContext context) : ssa_context_(std::move(context)) {}

  std::string AuthType() const { return "ssa"; }
  const std::string& ApplicationProtocol() const { return ssa_context_.application_protocol(); }
  ::ssa::proto::TLSVersion TLSVersion() const { return ssa_context_.tls_version(); }
  ::ssa::proto::Ciphersuite Ciphersuite() const { return ssa_context_.ciphersuite(); }
  // Null when the agent named none.
  const ::ssa::proto::Identity* PeerIdentity() const {
    return ssa_context_.has_peer_identity() ? &ssa_context_.peer_identity() : nullptr;
  }
  const ::ssa::proto::Identity* LocalIdentity() const {
    return ssa_context_.has_local_identity() ? &ssa_context_.local_identity() : nullptr;
  }
  const std::string& PeerCertFingerprint() const { return ssa_context_.peer_cert_fingerprint(); }
  const std::string& LocalCertFingerprint() const { return ssa_context_.local_cert_fingerprint(); }
  bool IsHandshakeResumed() const { return ssa_context_.is_handshake_resumed(); }
  SecurityLevel GetSecurityLevel() const { return SecurityLevel::kPrivacyAndIntegrity; }
  const ::ssa::proto::SSAContext& ssa_context() const { return ssa_context_; }

 private:
  ::ssa::proto::SSAContext ssa_context_;
};

// The auth information of the session `result` describes (its state may be absent: zero
// version, suite and resumption); "NewSsaAuthInfo given nil session result" when `result` is
// null.
base::Result<std::shared_ptr<const SSAAuthInfo>> NewSSAAuthInfo(const ::ssa::proto::SessionResult* result);

}  // namespace cloud::transport::ssa::authinfo
