// Unary calls against a scripted peer on loopback whose responses the client cannot finish
// reading (a protection level the connection has no security protocol for, an unknown payload
// format, a payload that unfolds past the decoding ceiling). The call that gets such a response
// closes its backend on its own task; it must end with that refusal as its error, be sent only
// once, and leave the channel serving.
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "offline/external/attest/proto/inhouse.h"
#include "offline/external/attest/proto/service.h"
#include "rpc/client/client.h"
#include "rpc/client/client_channel.h"
#include "rpc/core/payload_ceiling.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/testing/client_runtime.h"
#include "rpc/testing/scripted_peer.h"

namespace rpc::refusedtest {
namespace {

using namespace std::chrono_literals;
namespace attest = offline::external::attest::proto;

const std::string kRefused = "/" + std::string(attest::kServiceName) + ".FetchPasscodes";
const std::string kServed = "/" + std::string(attest::kServiceName) + ".FetchSessionID";

// `n` zero bytes compressed with zstd: a few bytes on the wire.
std::string zstdZeros(std::size_t n) {
  const std::string zeros(n, '\0');
  std::string out(ZSTD_compressBound(n), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), zeros.data(), zeros.size(), 1));
  return out;
}

// Answers kServed with a session id and kRefused with the response `refuse` shapes.
class Peer {
 public:
  using Refusal = std::function<void(RPC_Response& hdr, std::string& payload)>;
  explicit Peer(Refusal refuse) : refuse_(std::move(refuse)) {}
  std::string addr() const { return peer_.addr(); }
  int refusedRequests() const { return refused_.load(); }

 private:
  void serve(testing::PeerConn& c) {
    while (std::optional<testing::PeerFrame> f = c.ReadFrameOfType(RPC_Request::REQUEST)) {
      const RPC_Request req = f->request();
      RPC_Response hdr;
      hdr.set_type(RPC_Request::REQUEST);
      hdr.set_id(req.id());
      std::string payload;
      if (req.method() == kRefused) {
        ++refused_;
        refuse_(hdr, payload);
      } else {
        attest::pb::FetchSessionIDResponse reply;
        reply.set_session_id("served");
        payload = reply.SerializeAsString();
      }
      if (!c.WriteFrame(hdr, payload)) return;
    }
  }

  const Refusal refuse_;
  std::atomic<int> refused_{0};
  testing::ScriptedPeer peer_{{.script = [this](testing::PeerConn& c, int) { serve(c); }}};
};

class RefusedResponseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::InitClientRuntime(); }

  static std::shared_ptr<ClientConn> open(const std::string& addr) {
    ClientConnOptions o;
    o.target = addr;
    o.addrs = {addr};
    return ClientConn::make(std::move(o));
  }
  // Runs `method` on `client`; the call's error. A refused call that were sent again would run
  // into the deadline.
  static base::Error call(const Client& client, const std::string& method, std::string* sessionID = nullptr) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 60s);
    attest::pb::FetchSessionIDResponse reply;
    ClientCallDesc desc;
    desc.MethodName = method;
    desc.Request = std::make_unique<attest::pb::FetchSessionIDRequest>();
    desc.Reply = &reply;
    base::Error err = client.InternalCall(ctx, std::move(desc)).second;
    cancel();
    if (sessionID != nullptr) *sessionID = reply.session_id();
    return err;
  }
};

TEST_F(RefusedResponseTest, ARefusedResponseEndsItsCallWithTheRefusalAndTheChannelServesOn) {
  SetDecodedPayloadCeilingForTest(1 << 20);
  struct RestoreCeiling {
    ~RestoreCeiling() { SetDecodedPayloadCeilingForTest(0); }
  } restore;
  struct Case {
    std::string name;
    Peer::Refusal refuse;
    std::string want;  // in the call's error
    // The refusal is UNREACHABLE, so the channel redials; a CLIENT_ERROR one (the placeholder
    // security object's) leaves the address without a connection, as any close with it does.
    bool redials;
  } cases[] = {
      {"integrity without a security protocol",
       [](RPC_Response& h, std::string& p) {
         h.mutable_sec_header()->set_session_id(1);
         h.mutable_sec_header()->set_protection_type(RPC_SecurityHeader::INTEGRITY_ONLY);
         p = "signed?";
       },
       "authentication package is linked", false},
      {"privacy without a security protocol",
       [](RPC_Response& h, std::string& p) {
         h.mutable_sec_header()->set_session_id(1);
         h.mutable_sec_header()->set_protection_type(RPC_SecurityHeader::INTEGRITY_AND_PRIVACY);
         p = "sealed?";
       },
       "DecryptWithPeer is not implemented", true},
      {"unknown payload format",
       [](RPC_Response& h, std::string& p) {
         h.set_payload_format(77);
         p = "\x01\x02";
       },
       "unknown compression format 77", true},
      {"payload unfolding past the ceiling",
       [](RPC_Response& h, std::string& p) {
         h.set_payload_format(4);
         h.set_original_payload_size(16);
         p = zstdZeros(4 << 20);
       },
       "exceeds 1048576 bytes", true},
  };
  // The connection's last reference could go while the refusing call closed it, so each case
  // runs often enough to meet that reliably.
  constexpr int kRounds = 25;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(c.refuse);
    auto served = [](const Client& client) {
      std::string session;
      const base::Error err = call(client, kServed, &session);
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(session, "served");
    };
    for (int round = 0; round < kRounds; ++round) {
      Client client;
      client.ClientInit(open(peer.addr()), &attest::RemoteAttestationServiceDesc());
      const base::Error err = call(client, kRefused);
      ASSERT_TRUE(err) << "round " << round;
      EXPECT_NE(err.message().find(c.want), std::string::npos) << err.message();
      ASSERT_EQ(peer.refusedRequests(), round + 1) << "the refused call was sent again";
      if (c.redials && round == kRounds - 1) served(client);
      EXPECT_FALSE(client.Conn->Close());
    }
    if (!c.redials) {
      Client client;
      client.ClientInit(open(peer.addr()), &attest::RemoteAttestationServiceDesc());
      served(client);
      EXPECT_FALSE(client.Conn->Close());
    }
  }
}

}  // namespace
}  // namespace rpc::refusedtest
