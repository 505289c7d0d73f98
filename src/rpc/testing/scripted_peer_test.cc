// The scripted peer against the runtime's own framing: what the peer writes by hand, the
// runtime's frame reader takes, and what the runtime writes, the peer reads; a switch request
// the peer sends is the one the runtime's test server answers.
#include "rpc/testing/scripted_peer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/context.h"
#include "base/signal/signal.h"
#include "rpc/conn/conn.h"
#include "rpc/testing/test_server.h"
#include "rpc/wire/framing.h"
#include "rpc/wire/message.h"

namespace rpc::testing {
namespace {

// Each pass sends one request in a different checksum layout through a fresh server and connection
// and checks both directions: the runtime decodes what the peer laid out by hand, and the peer
// decodes what writeRPC produced.
TEST(ScriptedPeerTest, FramesAndTheSwitchAsTheRuntimeSpeaksThem) {
  struct Received {
    RPC_Request hdr;
    std::string payload;
    bool ok = false;
  };
  for (FrameShape::Checksum checksum : {FrameShape::Checksum::kFrame, FrameShape::Checksum::kHeaderOnly,
                                        FrameShape::Checksum::kNone}) {
    SCOPED_TRACE(static_cast<int>(checksum));
    Received got;
    // The server's task fills `got` and then closes `read`; the test looks at `got` only after
    // read.Wait(), so its fields need no lock. Both are declared ahead of the server, whose
    // destructor waits for the task that refers to them.
    base::Signal read;
    TestServer server({.serve = [&](conn& c) {
      readRPCReq r = startReadRPC(c, got.hdr);
      base::Result<MessagePtr> m = finishReadRPC(c, got.hdr, std::move(r.msg), r.n, r.err);
      got.ok = m.has_value();
      if (m) got.payload.assign(reinterpret_cast<const char*>((*m)->pay.data()), (*m)->pay.size());
      read.Close();
      // Returning without an answer makes the server close the connection, so ReadFrameOfType
      // gives none and the test fails instead of blocking.
      if (!m) return;
      RPC_Response resp;
      resp.set_type(RPC_Request::REQUEST);
      resp.set_id(got.hdr.id());
      MessagePtr out = msgalloc(0);
      const std::string answer = "answer";
      (void)writeRPC(&c, c.ctx(), *out, &resp, base::AsBytes(answer), nullptr, nullptr, 0, nullptr, 0);
      ReadUntilClosed(c);
    }});
    DialedPeer d = DialPeer(server.addr());
    ASSERT_NE(d.conn, nullptr) << d.statusLine;
    EXPECT_EQ(d.wireVersion, 9);
    ASSERT_TRUE(d.serverOptions.has_value());
    // The server records the client's options before it sends its own, so once serverOptions has
    // arrived the entry is there without a wait.
    EXPECT_EQ(server.ClientOptions().size(), 1u);

    RPC_Request req;
    req.set_type(RPC_Request::REQUEST);
    req.set_id(41);
    req.set_method("/S.M");
    ASSERT_TRUE(d.conn->WriteFrame(req, "question", {.checksum = checksum}));
    std::optional<PeerFrame> answer = d.conn->ReadFrameOfType(RPC_Request::REQUEST);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->response().id(), 41u);
    EXPECT_EQ(answer->body, "answer");
    read.Wait();
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.hdr.method(), "/S.M");
    EXPECT_EQ(got.payload, "question");
  }
}

TEST(ScriptedPeerTest, TheRuntimeRefusesWhatThePeerBreaks) {
  for (FrameShape shape : {FrameShape{.checksum = FrameShape::Checksum::kWrong}, FrameShape{.wrongPreamble = true}}) {
    base::Error err;
    base::Signal read;
    TestServer server({.serve = [&](conn& c) {
      RPC_Request hdr;
      // Both broken shapes must already fail here, before a finishReadRPC. The error is stored
      // before Close and read by the test after Wait.
      err = startReadRPC(c, hdr).err;
      read.Close();
    }});
    DialedPeer d = DialPeer(server.addr());
    ASSERT_NE(d.conn, nullptr);
    RPC_Request req;
    req.set_type(RPC_Request::REQUEST);
    ASSERT_TRUE(d.conn->WriteFrame(req, "x", shape));
    read.Wait();
    EXPECT_TRUE(err);
  }
}

}  // namespace
}  // namespace rpc::testing
