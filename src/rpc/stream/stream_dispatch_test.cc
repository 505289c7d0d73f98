// Bidirectional streams between a client stream and the test server's call dispatch over a
// loopback TCP connection of framed connections: the client's frames go out as the call's request
// and its stream messages, and a reader task hands each response to the client stream's receive
// path as the client call path does.
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/eof.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/os/socket.h"
#include "base/status/errors.h"
#include "base/status/init.h"
#include "base/testutil/log_capture.h"
#include "cloud/transport/ssa/netconn/netconn.h"
#include "rpc/call/call.h"
#include "rpc/conn/conn.h"
#include "rpc/core/errors.h"
#include "rpc/core/registry.h"
#include "rpc/core/service_desc.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/stream/stream.h"
#include "rpc/testing/call_dispatch.h"
#include "rpc/testing/echo_streams.h"
#include "rpc/testing/loopback_pair.h"
#include "rpc/wire/framing.h"

namespace rpc {
namespace {

namespace rs = rpcstatus;
using base::status::Status;
using google::protobuf::StringValue;

std::shared_ptr<conn> LoopbackConn(base::os::SocketHandle fd, Side side) {
  connInit in;
  in.side = side;
  in.socket = cloud::transport::ssa::netconn::NewSocketConn(fd);
  in.security = newNoAuth(ErrDialWithoutAuthentication().Err(), "");
  return conn::make(std::move(in));
}

// Writes the client stream's first frame as the call's request, the others as its stream
// messages.
class clientFrames final : public streamWire {
 public:
  clientFrames(std::shared_ptr<conn> c, std::uint64_t id, std::string method)
      : conn_(std::move(c)), id_(id), method_(std::move(method)) {}

  base::Error writeStreamFrame(const StreamHeader& sh, const message* payload) override {
    RPC_Request hdr;
    hdr.set_type(sh.sequence() == 0 ? RPC_Request::REQUEST : RPC_Request::STREAM_MESSAGE);
    hdr.set_id(id_);
    if (sh.sequence() == 0) hdr.set_method(method_);
    *hdr.mutable_stream_header() = sh;
    MessagePtr m = msgalloc(0);
    const base::ByteView bytes = payload != nullptr ? payload->pay : base::ByteView();
    return writeRPC(conn_.get(), nullptr, *m, &hdr, bytes, nullptr, nullptr, 0, nullptr, 0).st.Err();
  }
  std::shared_ptr<conn> connection() const override { return conn_; }

 private:
  std::shared_ptr<conn> conn_;
  std::uint64_t id_;
  std::string method_;
};

// A served loopback connection and one client stream call on it. Destroying it closes the
// client's end and waits for the dispatch, which returns once its handlers have ended.
class StreamRig {
 public:
  StreamRig() {
    auto [c, s] = testing::LoopbackPair();
    client_ = LoopbackConn(c, Side::kClient);
    server_ = LoopbackConn(s, Side::kServer);
    config_.server = &seen;
    serving_ = std::thread([this] { testing::DispatchCalls(*server_, config_); });
  }
  ~StreamRig() {
    client_->close();
    if (reader_.joinable()) reader_.join();
    serving_.join();
    stream_.reset();
    server_->close();
  }

  streamImpl& Open(const std::string& stream, const streamConfig& config) {
    call_.id = 0x51;
    stream_ = std::make_shared<streamImpl>(
        call_, std::make_unique<clientFrames>(client_, call_.id, std::string("/") + testing::kEchoStreamsService + "." + stream), config);
    call_.bidi_stream = stream_.get();
    reader_ = std::thread([this] {
      while (true) {
        RPC_Response hdr;
        readRPCReq req = startReadRPC(*client_, hdr);
        if (req.err) break;
        auto msg = finishReadRPC(*client_, hdr, std::move(req.msg), req.n, req.err);
        if (!msg) continue;
        std::lock_guard lock(call_.mu);
        const StreamHeader sh = streamingResponse(call_, hdr);
        if (stream_->recvIncoming(&sh, std::move(*msg))) return;
      }
      stream_->Abort(Status(rs::RPCSpace(), rs::kUnreachable, "connection closed").Err());
    });
    return *stream_;
  }
  // The client stream as the description configures it.
  streamImpl& Open(const std::string& stream) { return Open(stream, streamConfigOf(*testing::EchoStream(stream), false)); }

  testing::EchoStreamRecord seen;

 private:
  testing::DispatchConfig config_;
  std::shared_ptr<conn> client_;
  std::shared_ptr<conn> server_;
  std::thread serving_;
  Call call_;
  std::shared_ptr<streamImpl> stream_;
  std::thread reader_;
};

class StreamDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rs::Init();
    observability::policy::rpcdefaults::Init();
    Init();
    testing::EchoStreams();
  }
};

TEST_F(StreamDispatchTest, EchoUnderBothUnitsWithSenderAndReceiverOnEachSide) {
  for (const char* method : {"Echo", "EchoBytes"}) {
    SCOPED_TRACE(method);
    StreamRig rig;
    streamImpl& s = rig.Open(method);
    constexpr int kMessages = 40;
    std::thread sender([&] {
      for (int i = 0; i < kMessages; ++i) {
        StringValue m;
        m.set_value("m" + std::to_string(i));
        ASSERT_FALSE(s.SendProto(m));
      }
      EXPECT_FALSE(s.CloseSend());
    });
    std::vector<std::string> echoed;
    base::Error end;
    while (true) {
      StringValue m;
      if ((end = s.RecvProto(&m))) break;
      echoed.push_back(m.value());
    }
    sender.join();
    EXPECT_TRUE(base::Is(end, base::kErrEOF)) << end.message();
    ASSERT_EQ(echoed.size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(echoed[i], "echo: m" + std::to_string(i));
    std::lock_guard lock(rig.seen.mu);
    EXPECT_EQ(rig.seen.received.size(), static_cast<std::size_t>(kMessages));
    EXPECT_TRUE(base::Is(rig.seen.end, base::kErrEOF));
  }
}

TEST_F(StreamDispatchTest, HandlerErrorReachesTheClient) {
  StreamRig rig;
  streamImpl& s = rig.Open("Fail");
  StringValue m;
  m.set_value("one");
  ASSERT_FALSE(s.SendProto(m));
  auto [st, found] = base::status::FromError(s.RecvProto(&m));
  ASSERT_TRUE(found);
  EXPECT_EQ(st.code(), rs::kServerError);
  EXPECT_EQ(st.message(), "handler failed");
}

TEST_F(StreamDispatchTest, ClientAbortReachesTheHandler) {
  StreamRig rig;
  streamImpl& s = rig.Open("Echo");
  StringValue m;
  m.set_value("one");
  ASSERT_FALSE(s.SendProto(m));
  ASSERT_FALSE(s.RecvProto(&m));
  s.Abort(base::Error("client gave up"));
  const Status st = base::status::FromError(rig.seen.AwaitEnd()).first;
  EXPECT_EQ(st.space()->Name(), "ZERO_APP");
  EXPECT_EQ(st.message(), "stream aborted: client gave up");
}

TEST_F(StreamDispatchTest, UnitMismatchRefusedByTheServer) {
  StreamRig rig;
  // The client counts bytes; the Echo stream counts messages.
  streamImpl& s = rig.Open("Echo", {.isServer = false, .tokenUnit = rpctypes::kTokenByte,
                                    .initialClientTokens = 100, .initialServerTokens = 100});
  StringValue m;
  m.set_value("one");
  ASSERT_FALSE(s.SendProto(m));
  auto [st, found] = base::status::FromError(s.RecvProto(&m));
  ASSERT_TRUE(found);
  EXPECT_EQ(st.code(), rs::kNoSuchMethod);
  EXPECT_EQ(st.message(), "client token unit: BYTE semantics doesn't match server's: MESSAGE");
}

// The forms in which a log line could carry `secret`'s bytes: as text, as a list of byte values
// (decimal, with spaces or commas) and in hexadecimal.
std::vector<std::string> ByteForms(const std::string& secret) {
  std::string spaced, commas, hex, spacedHex;
  for (unsigned char b : secret) {
    const std::string d = std::to_string(b);
    spaced += (spaced.empty() ? "" : " ") + d;
    commas += (commas.empty() ? "" : ", ") + d;
    hex += base::Sprintf("%02x", b);
    spacedHex += (spacedHex.empty() ? "" : " ") + base::Sprintf("%02x", b);
  }
  return {secret, spaced, commas, hex, spacedHex};
}

// At verbosity 2 the framework logs every frame it allocates, writes, reads and frees on both
// sides; the lines give the payload's lengths, never its bytes.
TEST_F(StreamDispatchTest, NoPayloadByteReachesTheLogAtVerbosityTwo) {
  const std::string secret = "pk-7Qx93vLm";  // sent both ways: the echo carries it back
  const base::log::Level oldV = base::log::GlobalVerbosity();
  base::log::SetGlobalVerbosity(2);
  std::vector<std::string> lines;
  {
    base::testutil::LogCapture logs;
    {
      StreamRig rig;
      streamImpl& s = rig.Open("Echo");
      StringValue m;
      m.set_value(secret);
      ASSERT_FALSE(s.SendProto(m));
      ASSERT_FALSE(s.RecvProto(&m));
      EXPECT_EQ(m.value(), "echo: " + secret);
      EXPECT_FALSE(s.CloseSend());
      EXPECT_TRUE(base::Is(s.RecvProto(&m), base::kErrEOF));
    }
    lines = logs.lines();
  }
  base::log::SetGlobalVerbosity(oldV);
  bool sawWrite = false, sawRead = false, sawAlloc = false;
  for (const std::string& line : lines) {
    for (const std::string& form : ByteForms(secret)) EXPECT_EQ(line.find(form), std::string::npos) << line;
    sawWrite |= line.find(".writeRPC(message(") != std::string::npos;
    sawRead |= line.find(".startReadRPC() = ") != std::string::npos;
    sawAlloc |= line.find("msgalloc(") != std::string::npos;
  }
  EXPECT_TRUE(sawWrite);
  EXPECT_TRUE(sawRead);
  EXPECT_TRUE(sawAlloc);
}

}  // namespace
}  // namespace rpc
