// The stall-guarded exchange on the real HTTP layer against a loopback cpp-httplib server that
// holds back its first answer until the client has given up on it, and with fake round trippers
// for what a server cannot be made to do on cue (an answer after the give-up).
#include "cloud/storage/stall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/os/socket.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/stdlog/stdlog.h"
#include "cloud/storage/retry.h"
#include "cloud/testing/loopback_server.h"

namespace cloud::storage {
namespace {

namespace http = platform::http;
using cloud::testing::LoopbackServer;
using cloud::testing::RecordedRequest;
using cloud::testing::Reply;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;

constexpr auto kLimit = seconds(30);  // how long a test waits for an event before it fails

// Where the system lists the process's descriptors (Linux); Windows has no such list.
constexpr const char* kOwnDescriptors = "/proc/self/fd";

int LocalPort(const base::os::SocketResult<base::os::SocketAddress>& a) {
  return a && a->family() == base::os::SocketFamily::kIPv4 ? a->port() : -1;
}

// The server's end of the connection from `peer_port` to `local_port`, in this process.
base::os::SocketHandle ServerSocket(int local_port, int peer_port) {
  for (const auto& entry : std::filesystem::directory_iterator(kOwnDescriptors)) {
    const base::os::SocketHandle fd = std::stoi(entry.path().filename().string());
    if (LocalPort(base::os::LocalAddress(fd)) != local_port || LocalPort(base::os::PeerAddress(fd)) != peer_port) {
      continue;
    }
    return fd;
  }
  return base::os::kInvalidSocket;
}

// Whether the client closes the connection of `fd` within kLimit.
bool AwaitPeerClose(base::os::SocketHandle fd) {
  namespace os = base::os;
  const auto end = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < end) {
    os::PollEntry p{fd, os::kPollIn | os::kPollPeerClosed, 0};
    if (os::Poll(std::span(&p, 1), 100).value_or(0) <= 0) continue;
    if (p.revents & (os::kPollPeerClosed | os::kPollHangUp | os::kPollError)) return true;
    std::uint8_t c;
    const auto n = os::Recv(fd, std::span(&c, 1), os::kPeek | os::kDontWait);
    if ((n && *n == 0) || (!n && !n.error().Is(os::SocketErrc::kWouldBlock))) return true;
  }
  return false;
}

// Collects the standard logger's lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    previous_ = platform::stdlog::Default().SetWriter([this](std::string_view line) {
      std::lock_guard l(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { platform::stdlog::Default().SetWriter(previous_); }
  std::vector<std::string> lines() const {
    std::lock_guard l(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  platform::stdlog::Writer previous_;
};

std::shared_ptr<bucketDelayManager> Delays(base::Duration min = milliseconds(500)) {
  return newBucketDelayManager(0.99, 15, milliseconds(500), min, hours(1)).value();
}

TEST(StallGuardedExchange, AStalledAnswerIsGivenUpLoggedOnceAndRetried) {
  if (!std::filesystem::exists(kOwnDescriptors)) GTEST_SKIP() << "the server's end cannot be found without " << kOwnDescriptors;
  LoopbackServer server;
  std::mutex mu;
  std::condition_variable cv;
  int requests = 0;           // guarded by mu
  bool first_decided = false;  // guarded by mu
  bool first_closed = false;   // guarded by mu
  server.Handle([&](const RecordedRequest& r) {
    {
      std::lock_guard l(mu);
      if (requests++ > 0) return Reply{.body = "object bytes"};
    }
    // The first answer's headers wait until the client has closed the connection.
    const base::os::SocketHandle fd = ServerSocket(server.port(), r.client_port);
    const bool closed = fd != base::os::kInvalidSocket && AwaitPeerClose(fd);
    std::lock_guard l(mu);
    first_decided = true;
    first_closed = closed;
    cv.notify_all();
    return Reply{.status = 500};
  });
  LogCapture log;

  auto clock = std::make_shared<base::FakeClock>();
  const auto ctx = base::Background(clock);
  http::TransportOptions options;
  options.proxy = nullptr;
  const http::Client hc(std::make_shared<http::Transport>(options));
  auto delays = Delays();
  // Made once and sent on each attempt, as the XML reader does.
  auto req = http::NewRequest(ctx, "GET", server.URL("/bucket/object")).value();

  std::string body;
  auto attempt = [&](const base::ContextPtr& actx) -> base::Error {
    setHeadersFromCtx(actx, req.header);
    auto resp = sendWithStallTimeout(actx, hc, req, delays, "bucket");
    if (!resp) return resp.error();
    auto got = http::ReadAll(*resp->body);
    (void)resp->body->Close();
    if (!got) return got.error();
    body = *got;
    return {};
  };
  std::vector<base::Duration> pauses;
  auto sleep = [&](const base::ContextPtr&, base::Duration d) {
    pauses.push_back(d);
    // The given-up exchange has ended (and raised the bucket's timeout) before the next attempt.
    EXPECT_TRUE(awaitStallGuardedExchanges(kLimit));
    return base::Error();
  };

  base::Error err;
  std::thread caller([&] { err = run(ctx, attempt, nullptr, true, sleep); });
  server.AwaitRequests(1);
  clock->AwaitWaiters(1);
  clock->Advance(milliseconds(500));
  caller.join();

  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(body, "object bytes");
  EXPECT_EQ(pauses.size(), 1u);
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, kLimit, [&] { return first_decided; }));
    EXPECT_TRUE(first_closed) << "the server never saw the stalled connection closed";
  }
  auto recorded = server.Requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_NE(recorded[0].client_port, recorded[1].client_port);
  EXPECT_THAT(recorded[1].header.Get("X-Hlvn-Api-Client"), HasSubstr("hmtx-attempt-count/2"));

  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(base::Sprintf("stalled read-req (%p) cancelled after 0.500000s\n", &req)));
  EXPECT_THAT(lines[0], ::testing::ContainsRegex("\\(0x[0-9a-f]+\\)"));

  // The stall raised the bucket's timeout; the timely answer then lowered it a little.
  const dynamicDelay& d = delays->getDelay("bucket");
  EXPECT_EQ(d.getValue(), base::Duration(static_cast<std::int64_t>(523'647'061 * d.decreaseFactor)));
  EXPECT_TRUE(awaitStallGuardedExchanges(kLimit));
}

// A body that records its closing and its end.
struct BodyRecord {
  std::mutex mu;
  bool closed = false;     // guarded by mu
  bool destroyed = false;  // guarded by mu
};

class RecordedBody final : public http::Body {
 public:
  RecordedBody(std::shared_ptr<BodyRecord> record, base::ContextPtr ctx)
      : record_(std::move(record)), ctx_(std::move(ctx)) {}
  ~RecordedBody() override {
    std::lock_guard l(record_->mu);
    record_->destroyed = true;
  }
  // Serves "abc" while the exchange's context lives.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (base::Error err = ctx_->Err()) return base::Fail(err);
    return inner_.Read(buf);
  }
  base::Error Close() override {
    std::lock_guard l(record_->mu);
    record_->closed = true;
    return {};
  }

 private:
  std::shared_ptr<BodyRecord> record_;
  base::ContextPtr ctx_;
  http::StringBody inner_{"abc"};
};

// Answers each request with a RecordedBody once released, whatever happens to its context.
class HeldTripper final : public http::RoundTripper {
 public:
  explicit HeldTripper(bool released) : released_(released) {}
  base::Result<http::Response> RoundTrip(const http::Request& req) override {
    std::unique_lock l(mu_);
    ctx_ = req.ctx;
    cv_.notify_all();
    if (!cv_.wait_for(l, kLimit, [&] { return released_; })) return base::Fail(base::Error("never released"));
    http::Response resp;
    resp.status_code = 200;
    resp.body = std::make_unique<RecordedBody>(record, req.ctx);
    return resp;
  }
  void Release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }
  base::ContextPtr AwaitContext() {
    std::unique_lock l(mu_);
    cv_.wait_for(l, kLimit, [&] { return ctx_ != nullptr; });
    return ctx_;
  }

  const std::shared_ptr<BodyRecord> record = std::make_shared<BodyRecord>();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_;          // guarded by mu_
  base::ContextPtr ctx_;  // guarded by mu_
};

TEST(StallGuardedExchange, AnAnswerAfterTheGiveUpIsClosedByTheExchangesThread) {
  auto tripper = std::make_shared<HeldTripper>(false);
  auto clock = std::make_shared<base::FakeClock>();
  const auto ctx = base::Background(clock);
  auto req = http::NewRequest(ctx, "GET", "http://127.0.0.1:1/b/o").value();
  auto delays = Delays();
  LogCapture log;

  base::Result<http::Response> got = base::Fail(base::Error("not yet"));
  std::thread caller([&] { got = sendWithStallTimeout(ctx, http::Client(tripper), req, delays, "b"); });
  const auto sent_ctx = tripper->AwaitContext();
  clock->AwaitWaiters(1);
  clock->Advance(milliseconds(500));
  caller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::kErrDeadlineExceeded));
  EXPECT_TRUE(base::IsTemporary(got.error()));
  EXPECT_TRUE(ShouldRetry(got.error()));
  EXPECT_TRUE(base::Is(sent_ctx->Err(), base::kErrCanceled));
  EXPECT_EQ(log.lines().size(), 1u);

  tripper->Release();
  ASSERT_TRUE(awaitStallGuardedExchanges(kLimit));
  std::lock_guard l(tripper->record->mu);
  EXPECT_TRUE(tripper->record->closed);
  EXPECT_TRUE(tripper->record->destroyed);
}

TEST(StallGuardedExchange, ATimelyAnswersBodyKeepsItsContextUntilClosed) {
  auto tripper = std::make_shared<HeldTripper>(true);
  const auto ctx = base::Background(std::make_shared<base::FakeClock>());
  auto req = http::NewRequest(ctx, "GET", "http://127.0.0.1:1/b/o").value();
  auto delays = Delays(milliseconds(100));
  LogCapture log;

  auto resp = sendWithStallTimeout(ctx, http::Client(tripper), req, delays, "b");
  ASSERT_TRUE(resp) << resp.error().message();
  const auto sent_ctx = tripper->AwaitContext();
  EXPECT_FALSE(sent_ctx->Err());
  EXPECT_EQ(http::ReadAll(*resp->body).value_or("read failed"), "abc");
  EXPECT_FALSE(resp->body->Close());
  EXPECT_TRUE(base::Is(sent_ctx->Err(), base::kErrCanceled));
  EXPECT_TRUE(log.lines().empty());

  // The timely answer lowered the bucket's timeout.
  const dynamicDelay& d = delays->getDelay("b");
  EXPECT_EQ(d.getValue(), base::Duration(static_cast<std::int64_t>(500'000'000 * d.decreaseFactor)));
  EXPECT_TRUE(awaitStallGuardedExchanges(kLimit));
}

TEST(StallGuardedExchange, ATimelyFailureComesBackAsItIs) {
  const base::Error boom("boom");
  auto tripper = std::make_shared<http::RoundTripperFunc>([&](const http::Request&) -> base::Result<http::Response> {
    return base::Fail(boom);
  });
  const auto ctx = base::Background(std::make_shared<base::FakeClock>());
  auto req = http::NewRequest(ctx, "GET", "http://127.0.0.1:1/b/o").value();
  auto delays = Delays();
  auto resp = sendWithStallTimeout(ctx, http::Client(tripper), req, delays, "b");
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error(), boom);
  EXPECT_EQ(delays->getValue("b"), milliseconds(500));
  EXPECT_TRUE(awaitStallGuardedExchanges(kLimit));
}

}  // namespace
}  // namespace cloud::storage
