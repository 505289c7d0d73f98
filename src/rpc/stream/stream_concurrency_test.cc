// A stream's frames when several threads give it commands at once, and a stream destroyed while
// its sender task still has commands to carry out: frames keep their order and numbering, and
// nothing of the stream is touched once it is gone.
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/flag/flag.h"
#include "base/status/init.h"
#include "rpc/call/call.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/stream/stream.h"

namespace rpc {
namespace {

using google::protobuf::BytesValue;

// What a stream's wire wrote, kept apart from the wire (which the stream owns and destroys).
// While `held` is set, writes wait until it is cleared.
struct WireLog {
  struct Frame {
    StreamHeader sh;
    std::string payload;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Frame> frames;  // guarded by mu
  bool held = false;          // guarded by mu
  bool wireGone = false;      // guarded by mu

  void Release() {
    std::lock_guard lock(mu);
    held = false;
    cv.notify_all();
  }
  std::vector<Frame> Frames() {
    std::lock_guard lock(mu);
    return frames;
  }
};

class LoggedWire final : public streamWire {
 public:
  explicit LoggedWire(std::shared_ptr<WireLog> log) : log_(std::move(log)) {}
  ~LoggedWire() override {
    std::lock_guard lock(log_->mu);
    log_->wireGone = true;
  }
  base::Error writeStreamFrame(const StreamHeader& sh, const message* payload) override {
    std::unique_lock lock(log_->mu);
    log_->cv.wait(lock, [&] { return !log_->held; });
    EXPECT_FALSE(log_->wireGone);
    log_->frames.push_back({sh, payload != nullptr ? std::string(base::AsString(payload->pay)) : std::string()});
    return {};
  }
  std::shared_ptr<conn> connection() const override { return nullptr; }

 private:
  const std::shared_ptr<WireLog> log_;
};

BytesValue Text(const std::string& s) {
  BytesValue v;
  v.set_value(s);
  return v;
}

std::string ValueOf(const std::string& payload) {
  BytesValue v;
  EXPECT_TRUE(v.ParseFromString(payload));
  return v.value();
}

// Frames are numbered from 0 in the order they were written.
void ExpectNumberedInOrder(const std::vector<WireLog::Frame>& frames) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].sh.sequence(), static_cast<std::int64_t>(i)) << "frame " << i;
  }
}

class StreamConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rpcstatus::Init();
    observability::policy::rpcdefaults::Init();
    Init();
    ASSERT_FALSE(base::flag::Set("rpc_server_allows_safe_client_flow_control_token_config", "true"));
  }
  std::shared_ptr<streamImpl> Make(const streamConfig& config) {
    return std::make_shared<streamImpl>(call_, std::make_unique<LoggedWire>(log_), config);
  }

  Call call_;
  std::shared_ptr<WireLog> log_ = std::make_shared<WireLog>();
};

// Senders on four threads and a thread returning tokens, some commands carried out by their
// giver and some by the sender task: every message goes out once, each thread's in its own
// order, every returned token is sent, and the half-close is the last frame.
TEST_F(StreamConcurrencyTest, ConcurrentSendsAndReturnedTokensKeepTheirOrder) {
  constexpr int kSenders = 4, kMessages = 150, kReturns = 200;
  std::shared_ptr<streamImpl> stream = Make({.isServer = true, .tokenUnit = rpctypes::kTokenMessage,
                                             .initialClientTokens = 10, .initialServerTokens = -1});
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMessages; ++i) {
        EXPECT_FALSE(stream->SendProto(Text(std::to_string(t) + ":" + std::to_string(i))));
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kReturns; ++i) stream->AddRecvQuota(1);
  });
  for (auto& t : threads) t.join();
  ASSERT_FALSE(stream->CloseSend());
  stream->awaitSendsWritten();

  const std::vector<WireLog::Frame> frames = log_->Frames();
  ExpectNumberedInOrder(frames);
  std::map<int, int> next;  // per sender, the next message expected
  int messages = 0;
  std::int64_t tokens = 0;
  for (const WireLog::Frame& f : frames) {
    tokens += f.sh.tokens();
    if (f.sh.pure_control_message()) continue;
    const std::string v = ValueOf(f.payload);
    const int t = std::stoi(v.substr(0, v.find(':')));
    EXPECT_EQ(v, std::to_string(t) + ":" + std::to_string(next[t]++));
    ++messages;
  }
  EXPECT_EQ(messages, kSenders * kMessages);
  EXPECT_EQ(tokens, kReturns);  // what fell below the threshold rides on the half-close
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(frames.back().sh.end_of_data());
}

// A client's first frame goes through the sender task; while its write waits, the messages after
// it queue. Dropping the stream then waits for the task and carries the queue out before the wire
// goes.
TEST_F(StreamConcurrencyTest, DestroyingAStreamWaitsForItsSenderTask) {
  std::shared_ptr<streamImpl> stream = Make({.isServer = false, .tokenUnit = rpctypes::kTokenMessage,
                                             .initialClientTokens = -1, .initialServerTokens = -1});
  {
    std::lock_guard lock(log_->mu);
    log_->held = true;
  }
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(stream->SendProto(Text(std::to_string(i))));
  std::thread destroyer([&] { stream.reset(); });
  log_->Release();
  destroyer.join();

  const std::vector<WireLog::Frame> frames = log_->Frames();
  ASSERT_EQ(frames.size(), 3u);
  ExpectNumberedInOrder(frames);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ValueOf(frames[i].payload), std::to_string(i));
  std::lock_guard lock(log_->mu);
  EXPECT_TRUE(log_->wireGone);
}

// Streams that go right after an abort given beside a sender on another thread: the abort's frame
// is the last, and the sender task that writes it ends before its stream goes.
TEST_F(StreamConcurrencyTest, StreamsDestroyedRightAfterAnAbort) {
  for (int round = 0; round < 200; ++round) {
    log_ = std::make_shared<WireLog>();
    std::shared_ptr<streamImpl> stream = Make({.isServer = false, .tokenUnit = rpctypes::kTokenMessage,
                                               .initialClientTokens = -1, .initialServerTokens = -1});
    ASSERT_FALSE(stream->SendProto(Text("first")));
    std::thread sender([&] {
      for (int i = 0; i < 3; ++i) std::ignore = stream->SendProto(Text("more"));
    });
    stream->Abort(base::Error("gone"));
    sender.join();
    stream.reset();

    const std::vector<WireLog::Frame> frames = log_->Frames();
    ExpectNumberedInOrder(frames);
    ASSERT_FALSE(frames.empty()) << "round " << round;
    EXPECT_TRUE(frames.back().sh.end_of_stream()) << "round " << round;
    EXPECT_EQ(ValueOf(frames.front().payload), "first") << "round " << round;
  }
}

}  // namespace
}  // namespace rpc
