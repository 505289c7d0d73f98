// For tests: a security object of a named test protocol over the framing's fixed-key security
// (framing_peer.h), so that two of them, one at each end of a connection, sign, verify, encrypt
// and decrypt each other's frames. It allows every call (with the security tag "test-tag"),
// handshakes without exchanging anything and delegates to anyone. Never linked into the tool.
#pragma once

#include <string>
#include <utility>

#include "rpc/conn/security.h"
#include "rpc/testing/framing_peer.h"

namespace rpc::testing {

class TestAuth : public AuthInfo {
 public:
  // `protocol` is what Protocol answers; `peer` what RemotePeer answers.
  explicit TestAuth(std::string protocol = "test", rpctypes::Peer peer = {})
      : protocol_(std::move(protocol)), peer_(std::move(peer)) {}

  base::Result<CheckCallResult> CheckCall(InboundCall*, std::string_view, const CallDesc&, bool) override {
    return CheckCallResult{{"test-tag"}, nullptr};
  }
  base::Error ClientHandshake(AuthIO&) override { return {}; }
  base::Error ServerHandshake(AuthIO&) override { return {}; }
  base::Result<base::Bytes> DelegationToken(const rpctypes::Peer&) override { return base::Bytes{1}; }
  base::Result<rpctypes::Peer> VerifyDelegationToken(base::ByteView) override { return rpctypes::Peer{}; }
  std::string NextProtocol() override { return {}; }
  std::string Protocol() const override { return protocol_; }
  rpctypes::Peer RemotePeer() override { return peer_; }
  bool UpgradeSecurityLevelToPrivacy(bool) override { return true; }

  std::uint64_t SessionID() override { return sec_.SessionID(); }
  int SignatureLen() override { return sec_.SignatureLen(); }
  base::Result<base::Bytes> Sign(base::ByteView d) override { return sec_.Sign(d); }
  base::Error Verify(base::ByteView d, base::ByteView s) override { return sec_.Verify(d, s); }
  base::Result<base::Bytes> Encrypt(base::ByteView p) override { return sec_.Encrypt(p); }
  base::Result<std::optional<base::Bytes>> Decrypt(base::ByteView c) override { return sec_.Decrypt(c); }
  base::Result<base::Bytes> DecryptWithPeer(base::ByteView c, std::int64_t d, rpctypes::Peer* p) override {
    return sec_.DecryptWithPeer(c, d, p);
  }
  rpctypes::Peer* MutableRemotePeer() override { return sec_.MutableRemotePeer(); }

 private:
  const std::string protocol_;
  const rpctypes::Peer peer_;
  TestSecurity sec_;
};

}  // namespace rpc::testing
