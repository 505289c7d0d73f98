/*
 * Runs streamSender against a reply queue that either takes everything or blocks until it is
 * stopped. The open queue shows the normal run up to the end marker on the test's own thread. The
 * blocking queue needs a second thread, and the test waits until that thread is inside Offer
 * before it ends the call, so each status comes from interrupting a waiting delivery.
 */
#include "rpc/stream/stream_sender.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/status/init.h"
#include "base/timer/timer.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

namespace rs = rpcstatus;
using google::protobuf::StringValue;

// Takes messages while open; a closed queue takes nothing and waits for the stop signal.
class TestReplyQueue final : public LegacyDeliveryQueue {
 public:
  explicit TestReplyQueue(bool open) : open_(open) {}
  // A refusal leaves `msg` with the caller; only the accepting path resets it.
  bool Offer(std::unique_ptr<google::protobuf::Message>& msg, const base::Signal& stop) override {
    if (open_) {
      std::lock_guard lock(mu_);
      taken_.push_back(static_cast<StringValue&>(*msg).value());
      msg.reset();
      return true;
    }
    {
      // The flag is set before the wait on `stop`, so a test released by AwaitWaiting knows the
      // sender has got as far as Offer.
      std::lock_guard lock(mu_);
      waiting_ = true;
    }
    cv_.notify_all();
    stop.Wait();
    return false;
  }
  void Close() override {}
  void AwaitWaiting() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_; });
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu_);
    return taken_;
  }

 private:
  const bool open_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool waiting_ = false;
  std::vector<std::string> taken_;
};

std::unique_ptr<google::protobuf::Message> Msg(const std::string& v) {
  auto m = std::make_unique<StringValue>();
  m->set_value(v);
  return m;
}

class StreamSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rs::Init();
  }
};

TEST_F(StreamSenderTest, DeliversUntilTheEndMarker) {
  protoMessageQueue queue;
  TestReplyQueue reply(true);
  queue.Push(Msg("a"));
  queue.Push(Msg("b"));
  queue.Push(nullptr);
  const base::status::Status st = streamSender(base::Background(), base::Signal(), reply, queue);
  EXPECT_TRUE(st.is_null());
  EXPECT_EQ(reply.taken(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(StreamSenderTest, EndsWithTheDeadlineOrTheContext) {
  struct Case {
    std::string name;
    rs::Code code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"deadline signal", rs::kDeadlineExceeded, ""},
      {"cancelled context", rs::kCancelled, "context canceled"},
      {"context past its deadline", rs::kDeadlineExceeded, "context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own fake clock, so its five seconds pass only when Advance is called.
    auto clock = std::make_shared<base::FakeClock>();
    base::Signal deadline;
    auto [ctx, cancel] = base::WithCancel(base::Background(clock));
    base::ContextPtr run = ctx;
    if (c.name == "deadline signal") {
      base::AfterFunc(clock, std::chrono::seconds(5), [deadline] { deadline.Close(); });
    } else if (c.name == "context past its deadline") {
      run = base::WithTimeout(ctx, std::chrono::seconds(5)).first;
    }
    protoMessageQueue queue;
    TestReplyQueue reply(false);
    queue.Push(Msg("a"));
    base::status::Status st;
    // `st` is written on this thread and read only after join, which orders the two.
    std::thread task([&] { st = streamSender(run, deadline, reply, queue); });
    reply.AwaitWaiting();
    if (c.name == "cancelled context") {
      cancel();
    } else {
      // Fires whichever timer the row armed: the AfterFunc that closes `deadline`, or the timeout
      // of `run`.
      clock->Advance(std::chrono::seconds(5));
    }
    task.join();
    // Releases the context in the rows that did not cancel it; in the cancelled row this is a
    // second call.
    cancel();
    EXPECT_EQ(st.space()->Name(), "RPC");
    EXPECT_EQ(st.code(), c.code);
    EXPECT_EQ(st.message(), c.message);
  }
}

}  // namespace
}  // namespace rpc
