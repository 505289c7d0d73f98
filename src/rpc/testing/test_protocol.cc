/*
 * Runs a one-round handshake and enters its protocol in the process-wide security tables for the
 * life of a scope. The client writes first and the server reads first, so the two ends never both
 * wait to read. The session id that comes back must equal the client's own.
 */
#include "rpc/testing/test_protocol.h"

#include "base/format.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc::testing {
namespace {

rpctypes::Peer testPeer() {
  rpctypes::Peer peer;
  peer.PSPVersion = TestProtocolAuth::kPSPVersion;
  return peer;
}

}  // namespace

TestProtocolAuth::TestProtocolAuth() : TestAuth(kName, testPeer()) {}

base::Error TestProtocolAuth::ClientHandshake(AuthIO& io) {
  RPC_AuthMessage hello;
  hello.set_protocol(kName);
  hello.set_token(io.Target());
  if (base::Error err = io.WriteAuth(hello)) return err;
  RPC_AuthMessage answer;
  if (base::Error err = io.ReadAuth(answer)) return err;
  if (answer.has_error_detail()) return base::Error(answer.error_detail());
  if (answer.session_id() != SessionID()) {
    return base::Error(base::Sprintf("test handshake: session id %d", answer.session_id()));
  }
  return {};
}

base::Error TestProtocolAuth::ServerHandshake(AuthIO& io) {
  RPC_AuthMessage hello;
  if (base::Error err = io.ReadAuth(hello)) return err;
  RPC_AuthMessage answer;
  if (hello.protocol() == kName) {
    answer.set_session_id(SessionID());
  } else {
    // A foreign protocol name reaches the client as error_detail, which becomes its error; this
    // end returns only the result of the write.
    answer.set_error_detail(base::Sprintf("test handshake: protocol %q", hello.protocol()));
  }
  return io.WriteAuth(answer);
}

ScopedTestProtocol::ScopedTestProtocol(std::vector<std::uint32_t> versions) {
  SecurityTables& t = internal::securityTablesForTest();
  // The whole tables are copied before an entry changes, so nested scopes must end in the reverse
  // order of their start.
  saved_ = t;
  for (std::uint32_t v : versions) {
    t.registry[{TestProtocolAuth::kName, v}] = SecurityFuncs{
        [](AuthIO&) -> base::Result<std::shared_ptr<AuthInfo>> { return std::make_shared<TestProtocolAuth>(); },
        [v] { return "test-v" + std::to_string(v); }, [] { return true; }};
  }
  // Moved only after the loop has read it; {2, 1} registers "test-v2" and "test-v1" and keeps that
  // order.
  t.versions[TestProtocolAuth::kName] = std::move(versions);
}

ScopedTestProtocol::~ScopedTestProtocol() { internal::securityTablesForTest() = saved_; }

}  // namespace rpc::testing
