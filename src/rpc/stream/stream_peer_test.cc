// Server streams of the test server's call dispatch against a scripted client on loopback that
// writes the stream's frames by hand, with the windows, flags and sizes a hostile client picks:
// the server's receive queue stays bounded whatever the client declares, and a frame that ends
// the stream is held to the window like any other.
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/eof.h"
#include "base/signal/signal.h"
#include "base/status/errors.h"
#include "base/status/init.h"
#include "base/testutil/scoped_flag.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/stream/stream.h"
#include "rpc/testing/call_dispatch.h"
#include "rpc/testing/echo_streams.h"
#include "rpc/testing/scripted_peer.h"
#include "rpc/testing/test_server.h"

namespace rpc {
namespace {

namespace rs = rpcstatus;
using base::status::Status;
using google::protobuf::StringValue;

constexpr std::uint64_t kStreamCallID = 0x77;

// The dispatch serving the EchoStreams service on a test server, and a scripted client dialled
// to it that opens one stream call. The dispatch reads a connection's frames in order, so once
// it has read the client's health check (Sync), every frame written before it has been through
// the stream's receive path.
class HostileClientRig {
 public:
  HostileClientRig() : dialed_(testing::DialPeer(server_.addr())) {}
  // A Hold handler still waiting would keep the server from ending.
  ~HostileClientRig() { record.Release(); }

  bool dialed() const { return dialed_.conn != nullptr; }

  // Writes frame `sequence` of the stream: the call's request for 0, a stream message after.
  bool Write(const std::string& stream, StreamHeader sh, const std::string& body) {
    RPC_Request hdr;
    hdr.set_id(kStreamCallID);
    if (sh.sequence() == 0) {
      hdr.set_type(RPC_Request::REQUEST);
      hdr.set_method(std::string("/") + testing::kEchoStreamsService + "." + stream);
    } else {
      hdr.set_type(RPC_Request::STREAM_MESSAGE);
    }
    *hdr.mutable_stream_header() = std::move(sh);
    return dialed_.conn->WriteFrame(hdr, body);
  }

  // Returns once the dispatch has taken every frame written so far.
  void Sync() {
    RPC_Request check;
    check.set_type(RPC_Request::HEALTH_CHECK);
    ASSERT_TRUE(dialed_.conn->WriteFrame(check, ""));
    synced_.Wait();
  }

  // The stream header of the server's frame that ends the stream (end_of_data or
  // end_of_stream); none when the connection ends first.
  std::optional<StreamHeader> ServerEnd() {
    for (int frames = 0; frames < 10'000; ++frames) {
      std::optional<testing::PeerFrame> f = dialed_.conn->ReadFrame();
      if (!f) return std::nullopt;
      const RPC_Response resp = f->response();
      if (resp.id() != kStreamCallID || !resp.has_stream_header()) continue;
      if (resp.stream_header().end_of_data() || resp.stream_header().end_of_stream()) return resp.stream_header();
    }
    return std::nullopt;
  }

  testing::EchoStreamRecord record;

 private:
  base::Signal synced_;
  testing::DispatchConfig config_{.server = &record,
                                  .insecureLoopback = false,
                                  .status = nullptr,
                                  .received = [this](const RPC_Request& hdr) {
                                    if (hdr.type() == RPC_Request::HEALTH_CHECK) synced_.Close();
                                  }};
  testing::TestServer server_{{.serve = [this](conn& c) { testing::DispatchCalls(c, config_); }}};
  testing::DialedPeer dialed_;
};

std::string StringValueBytes(std::size_t valueLen, char fill) {
  StringValue m;
  m.set_value(std::string(valueLen, fill));
  return m.SerializeAsString();
}

class StreamPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rs::Init();
    observability::policy::rpcdefaults::Init();
    Init();
    testing::EchoStreams();
    // The server takes the client's flow-control declaration, as by default.
    safeConfig_.emplace("rpc_server_allows_safe_client_flow_control_token_config", "true");
  }
  void TearDown() override { safeConfig_.reset(); }

  std::optional<base::testutil::ScopedFlag> safeConfig_;
};

// A client that declares no window on either side sends to a handler that takes nothing yet:
// within the queue's bound every message is kept for the handler, past it the stream is aborted
// with the flow-control status, which the client is sent, and the handler finds only what the
// bound held.
TEST_F(StreamPeerTest, ATokenFreeClientIsHeldToTheQueueBound) {
  struct Case {
    std::string name;
    int messages;
    std::size_t valueLen;
    bool overrun;
  };
  const Case cases[] = {
      {"within the bound", 200, 1024, false},
      {"past the bound", 80, 1 << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileClientRig rig;
    ASSERT_TRUE(rig.dialed());
    for (int i = 0; i < c.messages; ++i) {
      StreamHeader sh;
      sh.set_sequence(i);
      if (i == 0) {
        sh.set_initial_client_tokens(-1);
        sh.set_initial_server_tokens(-1);
      }
      ASSERT_TRUE(rig.Write("Hold", sh, StringValueBytes(c.valueLen, static_cast<char>('a' + i % 26))));
    }
    StreamHeader last;
    last.set_sequence(c.messages);
    last.set_end_of_data(true);
    last.set_pure_control_message(true);
    ASSERT_TRUE(rig.Write("Hold", last, ""));
    rig.Sync();
    rig.record.Release();

    const base::Error end = rig.record.AwaitEnd();
    const std::size_t wireLen = StringValueBytes(c.valueLen, 'a').size();
    const std::optional<StreamHeader> serverEnd = rig.ServerEnd();
    ASSERT_TRUE(serverEnd.has_value());
    std::lock_guard lock(rig.record.mu);
    if (c.overrun) {
      const Status st = base::status::FromError(end).first;
      EXPECT_EQ(st.code(), rs::kFlowControlDenyNonretryable) << st.String();
      EXPECT_EQ(st.message(), "stream peer exceeded its flow-control window");
      EXPECT_EQ(rig.record.received.size(), kMaxQueuedRecvBytes / wireLen);
      EXPECT_TRUE(serverEnd->end_of_stream());
      EXPECT_EQ(base::status::FromProto(serverEnd->status()).code(), rs::kFlowControlDenyNonretryable);
    } else {
      EXPECT_TRUE(base::Is(end, base::kErrEOF)) << end.message();
      ASSERT_EQ(rig.record.received.size(), static_cast<std::size_t>(c.messages));
      EXPECT_EQ(rig.record.received.back(), std::string(c.valueLen, static_cast<char>('a' + (c.messages - 1) % 26)));
      EXPECT_TRUE(serverEnd->end_of_data());
      EXPECT_FALSE(serverEnd->end_of_stream());
    }
  }
}

// The client's first frame ends the stream with an error and carries 21 payload bytes against
// the window of 10 it declares: the stream ends with the client's status, and the handler is
// given nothing of the message.
TEST_F(StreamPeerTest, AFirstFrameThatEndsTheStreamIsHeldToTheWindow) {
  HostileClientRig rig;
  ASSERT_TRUE(rig.dialed());
  StreamHeader sh;
  sh.set_sequence(0);
  sh.set_end_of_stream(true);
  Status(rs::RPCSpace(), rs::kClientError, "client gave up").ToProto(sh.mutable_status());
  sh.set_token_unit(StreamHeader::BYTE);
  sh.set_initial_client_tokens(10);
  sh.set_initial_server_tokens(64);
  const std::string body = StringValueBytes(19, 'p');
  ASSERT_EQ(body.size(), 21u);
  ASSERT_TRUE(rig.Write("Hold", sh, body));
  rig.Sync();
  rig.record.Release();

  const Status st = base::status::FromError(rig.record.AwaitEnd()).first;
  EXPECT_EQ(st.code(), rs::kClientError);
  EXPECT_EQ(st.message(), "client gave up");
  std::lock_guard lock(rig.record.mu);
  EXPECT_TRUE(rig.record.received.empty());
}

}  // namespace
}  // namespace rpc
