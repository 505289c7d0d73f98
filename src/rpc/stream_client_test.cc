// A client stream call on a client channel, dialled by the backend's own dialer, against the test
// server's dispatch on loopback: the call started by the call path's steps, the stream's first
// frame sent through the channel as the call's request, the later ones on the backend's
// connection, and the responses handed to the stream by the call's wait and handleResponse.
#include "rpc/stream_client.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/eof.h"
#include "base/status/errors.h"
#include "base/status/init.h"
#include "rpc/call.h"
#include "rpc/call_context.h"
#include "rpc/client_channel.h"
#include "rpc/client_start.h"
#include "rpc/conn.h"
#include "rpc/init.h"
#include "rpc/netaddrconn.h"
#include "rpc/observability/interceptors/intercept/intercept.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/service_desc.h"
#include "rpc/stream.h"
#include "rpc/testing/call_dispatch.h"
#include "rpc/testing/echo_streams.h"
#include "rpc/testing/test_server.h"

namespace rpc {
namespace {

namespace rs = rpcstatus;
using google::protobuf::StringValue;

class StreamClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::status::Init();
    rs::Init();
    observability::policy::rpcdefaults::Init();
    observability::subsetting::subset::Init();
    observability::subsetting::ambrevel::Init();
    Init();
    testing::EchoStreams();
  }
  void TearDown() override {
    if (stream_ != nullptr) stream_->awaitSenderDone();
    stream_.reset();
    if (cc_) {
      EXPECT_FALSE(cc_->Close());
    }
  }

  void Dial(const std::string& addr) {
    ClientConnOptions o;
    o.target = addr;
    o.addrs = {addr};
    o.protocol = "tcp";
    cc_ = ClientConn::make(std::move(o));
  }

  // Opens the client stream `name` of the echo service as the call path starts a call: the call
  // taken into use, its header built and its span started, then the stream opened on it.
  streamImpl& Open(const std::string& name) {
    const StreamDesc& sd = *testing::EchoStream(name);
    call_ = std::make_shared<Call>();
    call_->client = cc_.get();
    call_->service = testing::kEchoStreamsService;
    call_->method_name = name;
    call_->sd = &sd;
    callClientInit(*call_, base::Background());
    auto timeout = startUsing(*call_, nullptr, nullptr, nullptr, {});
    EXPECT_TRUE(timeout.has_value());
    EXPECT_FALSE(initReq(*call_, timeout.value_or(base::Duration(0))));
    startRPC(*call_);
    const observability::interceptors::intercept::Params params(0, sd.package_name, call_->service, name, true,
                                                                nullptr, cc_->Addr());
    stream_ = openClientStream(call_, *cc_, sd, params);
    return *stream_;
  }

  std::shared_ptr<ClientConn> cc_;
  std::shared_ptr<Call> call_;
  std::shared_ptr<streamImpl> stream_;
};

TEST_F(StreamClientTest, EchoOverTheClientChannel) {
  testing::EchoStreamRecord record;
  testing::DispatchConfig config;
  config.server = &record;
  testing::TestServer server({.serve = [&](conn& c) { testing::DispatchCalls(c, config); }});
  Dial(server.addr());
  streamImpl& s = Open("Echo");
  constexpr int kMessages = 12;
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
  EXPECT_EQ(echoed.back(), "echo: m11");
  EXPECT_EQ(std::get<1>(s.Peer()), server.addr());
  EXPECT_TRUE(std::get<2>(s.Peer()));
  std::lock_guard lock(call_->mu);
  EXPECT_EQ(call_->num_message_recv, kMessages);
}

TEST_F(StreamClientTest, HandlerFailureEndsTheClientStream) {
  testing::EchoStreamRecord record;
  testing::DispatchConfig config;
  config.server = &record;
  testing::TestServer server({.serve = [&](conn& c) { testing::DispatchCalls(c, config); }});
  Dial(server.addr());
  streamImpl& s = Open("Fail");
  StringValue m;
  m.set_value("one");
  ASSERT_FALSE(s.SendProto(m));
  auto [st, found] = base::status::FromError(s.RecvProto(&m));
  ASSERT_TRUE(found);
  EXPECT_EQ(st.code(), rs::kServerError);
  EXPECT_EQ(st.message(), "handler failed");
}

}  // namespace
}  // namespace rpc
