/*
 * Checks the senders, the retry predicate, the combined context error and the JSON decoding, with
 * local servers that give scripted answers and with errors and responses built by hand. The
 * SendTest fixture swaps the default back-off factory for one that records each pause and hands
 * out zero, so retries run without delay. The same hook lets a test end the context at a chosen
 * point of the retry loop. A test scripts the answers, sends, and then compares both the result
 * and the requests that the server logged. Tests that bring their own back-off record nothing and
 * really wait, one of them on a fake clock.
 */
#include "cloud/transport/gensupport/send.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/eof.h"
#include "base/format.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/uuid/uuid.h"

namespace cloud::transport::gensupport {
namespace {

namespace http = platform::http;
using cloud::testing::LoopbackServer;
using cloud::testing::Reply;
using namespace std::chrono_literals;

// A back-off that records what the default one would pause and then waits zero; `on_pause` runs
// before each pause is handed out.
class RecordingBackoff final : public Backoff {
 public:
  // The inner back-off comes from DefaultBackoff and not from NewDefaultBackoff: the latter would
  // ask the replaced factory, which makes another RecordingBackoff, without end. The vector is
  // held by reference, so it must outlive the call that uses this object.
  RecordingBackoff(std::vector<base::Duration>& pauses, std::function<void()> on_pause)
      : inner_(DefaultBackoff()), pauses_(pauses), on_pause_(std::move(on_pause)) {}
  base::Duration Pause() override {
    pauses_.push_back(inner_->Pause());
    // Runs after the pause is recorded, so a callback that looks at the vector's size already
    // counts the current pause.
    if (on_pause_) on_pause_();
    return base::Duration::zero();
  }

 private:
  std::unique_ptr<Backoff> inner_;
  std::vector<base::Duration>& pauses_;
  std::function<void()> on_pause_;
};

// Each client gets a Transport of its own, so tests do not share the process-wide default one.
http::Client LoopbackClient() {
  return http::Client(std::make_shared<http::Transport>(http::TransportOptions{.proxy = nullptr}));
}

class SendTest : public ::testing::Test {
 protected:
  // Every pause is its ceiling, so the default back-off's pauses are known.
  hurm::ScopedPauseDraw draw_{[](std::int64_t n) { return n - 1; }};
  // Grows over all calls of a test, since nothing clears it between them.
  std::vector<base::Duration> pauses_;
  std::function<void()> on_pause_;
  // The lambda reads both members when a call asks for its back-off, so a test may set on_pause_
  // at any time before it sends. It is declared after them, so the factory is put back before they
  // are destroyed.
  ScopedBackoffFactory factory_{[this] { return std::make_unique<RecordingBackoff>(pauses_, on_pause_); }};
  LoopbackServer server_;
  // After the server, so that its connections are closed before the server stops.
  http::Client client_{LoopbackClient()};

  // The API-client field is set here so that tests can tell whether a sender keeps the caller's
  // value, puts its own text before it or leaves it alone.
  http::Request Post(std::string body = "payload") {
    http::Request req = http::NewRequest(nullptr, "POST", server_.URL("/upload?alt=json"), std::move(body)).value();
    req.header.Set("X-Hlvn-Api-Client", "hvx-go/1.22.0 hkvw/0.292.0");
    return req;
  }
};

TEST_F(SendTest, RetriesWithInvocationHeadersAndDefaultPauses) {
  server_.Script({{.status = 503}, {.status = 503}, {.status = 503}, {.status = 200, .body = "{}"}});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ctx = hurm::callctx::SetHeaders(ctx, {"X-Hlvn-Request-Reason", "audit"});
  http::Request req = Post();

  SendResult sent = SendRequestWithRetry(ctx, &client_, req, nullptr);
  ASSERT_FALSE(sent.err) << sent.err.message();
  ASSERT_TRUE(sent.response);
  EXPECT_EQ(sent.response->status_code, 200);
  // Three 503 answers mean three pauses, each at its ceiling: 100 ms, doubled to 200 ms, doubled
  // to 400 ms. There is none before the first attempt and none after the 200.
  EXPECT_EQ(pauses_, (std::vector<base::Duration>{100ms, 200ms, 400ms}));

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string id = requests[0].header.Get("X-Hlvn-Hvob-Idempotency-Token");
  ASSERT_TRUE(uuid::Parse(id).has_value()) << id;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    // Comparing the whole list of values shows that the prefix is built from the value at entry
    // each time. If it were built from the previous attempt's value, the second request would
    // carry two invocation prefixes.
    EXPECT_EQ(requests[i].header.Values("X-Hlvn-Api-Client"),
              std::vector<std::string>{"hmtx-invocation-id/" + id + " hmtx-attempt-count/" + std::to_string(i + 1) +
                                       " hvx-go/1.22.0 hkvw/0.292.0"});
    EXPECT_EQ(requests[i].header.Get("X-Hlvn-Hvob-Idempotency-Token"), id);
    // The context's headers are added once, before the loop; adding them for each attempt would
    // give the second request "audit" twice.
    EXPECT_EQ(requests[i].header.Values("X-Hlvn-Request-Reason"), std::vector<std::string>{"audit"});
    // Sending uses up the body, so each later attempt needs a new one from get_body to carry the
    // full payload.
    EXPECT_EQ(requests[i].body, "payload");
  }
  // A second call is a new invocation.
  http::Request again = Post();
  ASSERT_FALSE(SendRequestWithRetry(ctx, &client_, again, nullptr).err);
  EXPECT_NE(server_.Requests().back().header.Get("X-Hlvn-Hvob-Idempotency-Token"), id);
}

TEST_F(SendTest, WhichStatusesAreRetried) {
  const struct {
    int status;
    // Two requests mean that the status was retried and the scripted 200 ended the call; one means
    // that the status itself came back to the caller.
    std::size_t want_requests;
  } cases[] = {{404, 1}, {400, 1}, {408, 2}, {429, 2}, {500, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A server for each case keeps the request count to that case. The client is declared after it
    // and so is destroyed first, as in the fixture.
    LoopbackServer server;
    server.Script({{.status = c.status}, {.status = 200}});
    http::Client client = LoopbackClient();
    http::Request req = http::NewRequest(nullptr, "GET", server.URL("/o")).value();
    SendResult sent = SendRequestWithRetry(base::Background(), &client, req, nullptr);
    ASSERT_TRUE(sent.response);
    EXPECT_EQ(sent.response->status_code, c.want_requests == 1 ? c.status : 200);
    EXPECT_EQ(server.Requests().size(), c.want_requests);
  }
}

TEST_F(SendTest, BodyThatCannotBeMadeAgainIsSentOnce) {
  server_.Script({{.status = 503}, {.status = 200}});
  http::Request req = Post();
  // A 503 would be retried, but without get_body the first attempt's response has to be the final
  // one.
  req.get_body = nullptr;
  SendResult sent = SendRequestWithRetry(base::Background(), &client_, req, nullptr);
  ASSERT_TRUE(sent.response);
  EXPECT_EQ(sent.response->status_code, 503);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(SendTest, CallersPredicateAndBackoff) {
  server_.Script({{.status = 500, .body = "{\"error\":{\"code\":500,\"message\":\"boom\"}}"}, {.status = 200}});
  std::vector<base::Error> seen;
  RetryConfig config{.Backoff = hurm::Backoff(7ms, 7ms, 2), .ShouldRetry = [&](const base::Error& err) {
                       seen.push_back(err);
                       // Accepts the first attempt only. The predicate is asked about the 200 as
                       // well, so one that kept saying yes would send again after a success.
                       return seen.size() == 1;
                     }};
  http::Request req = Post();
  SendResult sent = SendRequestWithRetry(base::Background(), &client_, req, &config);
  ASSERT_TRUE(sent.response);
  EXPECT_EQ(sent.response->status_code, 200);
  EXPECT_TRUE(pauses_.empty()) << "the caller's back-off replaces the default";

  ASSERT_EQ(seen.size(), 2u);
  const auto* status = base::As<halvaneapi::Error>(seen[0]);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->Code, 500);
  // Empty although the body says "boom": the error for the predicate is made from the status
  // alone, and the body is not read for it.
  EXPECT_EQ(status->Message, "");
  EXPECT_EQ(status->Body, "");
  EXPECT_FALSE(seen[1]) << "a 200 answer has no error";
}

TEST_F(SendTest, ContextEndingWhileRetrying) {
  // Error statuses only: the call gives the last response and the context's error alone.
  server_.Script({{.status = 503}});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The cancel function is captured by copy because on_pause_ belongs to the fixture and outlives
  // this test's local variables.
  on_pause_ = [&, cancel = cancel] {
    // Attempt 1 gets 503, pause 1 passes, attempt 2 gets 503, and pause 2 cancels. The loop then
    // finds the context ended before attempt 3, hence two requests.
    if (pauses_.size() == 2) cancel();
  };
  http::Request req = Post();
  SendResult sent = SendRequestWithRetry(ctx, &client_, req, nullptr);
  ASSERT_TRUE(sent.response);
  EXPECT_EQ(sent.response->status_code, 503);
  EXPECT_EQ(sent.err.message(), "context canceled");
  // A 503 is a response and not an error, so there is no last error to combine with the context's.
  EXPECT_EQ(base::As<WrappedCallErr>(sent.err), nullptr);
  EXPECT_EQ(server_.Requests().size(), 2u);

  // An attempt that failed with an error: both errors, and no response.
  auto [ctx2, cancel2] = base::WithCancel(base::Background());
  on_pause_ = cancel2;
  // The default predicate declines a refused connection (see the ShouldRetry table), so the call
  // would end before any pause could cancel the context.
  RetryConfig always{.ShouldRetry = [](const base::Error&) { return true; }};
  http::Request refused =
      http::NewRequest(nullptr, "GET", "http://127.0.0.1:" + std::to_string(cloud::testing::ClosedPort()) + "/")
          .value();
  sent = SendRequestWithRetry(ctx2, &client_, refused, &always);
  EXPECT_FALSE(sent.response);
  ASSERT_NE(base::As<WrappedCallErr>(sent.err), nullptr) << sent.err.message();
  EXPECT_TRUE(sent.err.message().starts_with("retry failed with context canceled; last error: Get \"http://127.0.0.1:"))
      << sent.err.message();
  // The cancellation is found through the detail, while the transport error below is reached by
  // unwrapping to the last error.
  EXPECT_TRUE(base::Is(sent.err, base::kErrCanceled));
  EXPECT_NE(base::As<http::TransportError>(sent.err), nullptr);

  // A context that has already ended sends nothing.
  std::size_t before = server_.Requests().size();
  http::Request late = Post();
  // Uses the first context again, which the second pause above has cancelled. There is no earlier
  // attempt, so no response comes with the error.
  sent = SendRequestWithRetry(ctx, &client_, late, nullptr);
  EXPECT_FALSE(sent.response);
  EXPECT_EQ(sent.err.message(), "context canceled");
  EXPECT_EQ(server_.Requests().size(), before);
}

// Both errors wrap their sentinel, the last one two levels deep, so a match needs a walk along
// each chain and not just a look at its head. kOuter is in neither chain and guards against a
// match on everything.
TEST(RetryWrappedCallErr, MatchesAlongBothChains) {
  static constexpr base::Sentinel kOuter{"outer"};
  static constexpr base::Sentinel kInner{"inner"};
  const base::Error ctx_err = base::Errorf("deadline of the upload: %w", base::kErrDeadlineExceeded);
  const base::Error last = base::Errorf("attempt: %w", base::Errorf("wrapped: %w", kInner));
  const base::Error err = MakeWrappedCallErr(ctx_err, last);
  EXPECT_EQ(err.message(),
            "retry failed with deadline of the upload: context deadline exceeded; last error: attempt: wrapped: inner");
  EXPECT_TRUE(base::Is(err, base::kErrDeadlineExceeded));
  EXPECT_TRUE(base::Is(err, kInner));
  EXPECT_TRUE(base::Is(err, ctx_err));
  EXPECT_TRUE(base::Is(err, last));
  EXPECT_FALSE(base::Is(err, kOuter));
  // The cause chain leads only to the last error; the context's error can be matched only because
  // the detail answers for it.
  EXPECT_EQ(err.cause(), last);
}

TEST_F(SendTest, CustomAcceptEncodingIsRefusedBeforeSending) {
  // The empty value shows that the presence of the field counts, not its content, and the
  // lower-case names that case does not matter. The context case works only if the context's
  // headers are added before the check.
  const struct {
    const char* name;
    std::function<void(http::Request&, base::ContextPtr&)> set;
  } cases[] = {
      {"request field", [](http::Request& r, base::ContextPtr&) { r.header.Set("Accept-Encoding", "gzip"); }},
      {"empty field", [](http::Request& r, base::ContextPtr&) { r.header.Set("accept-encoding", ""); }},
      {"from the context",
       [](http::Request&, base::ContextPtr& ctx) { ctx = hurm::callctx::SetHeaders(ctx, {"accept-encoding", "br"}); }},
  };
  for (const auto& c : cases) {
    for (const bool with_retry : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (with_retry ? " with retry" : ""));
      // Context and request are made anew in each round, since the setters and the senders change
      // them.
      base::ContextPtr ctx = base::Background();
      http::Request req = Post();
      c.set(req, ctx);
      SendResult sent =
          with_retry ? SendRequestWithRetry(ctx, &client_, req, nullptr) : SendRequest(ctx, &client_, req);
      EXPECT_FALSE(sent.response);
      EXPECT_EQ(sent.err.message(), "halvane api: custom Accept-Encoding headers not allowed");
    }
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SendTest, SendRequestSendsOnce) {
  server_.Script({{.status = 503}});
  http::Request req = Post();
  req.header.Add("X-Hlvn-User-Project", "mine");
  SendResult sent =
      SendRequest(hurm::callctx::SetHeaders(base::Background(), {"x-hlvn-user-project", "ctx"}), &client_, req);
  ASSERT_TRUE(sent.response);
  EXPECT_EQ(sent.response->status_code, 503);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The context's value is added after the request's own and does not replace it.
  EXPECT_EQ(requests[0].header.Values("X-Hlvn-User-Project"), (std::vector<std::string>{"mine", "ctx"}));
  EXPECT_FALSE(requests[0].header.Has("X-Hlvn-Hvob-Idempotency-Token"));

  // Without a context the request goes as it is, once, with retry or without.
  http::Request plain = Post();
  sent = SendRequestWithRetry(nullptr, &client_, plain, nullptr);
  ASSERT_TRUE(sent.response);
  // One request from the send above and one from this call: the null context skips the retry loop,
  // so the 503 is not sent again and the API-client field below has no prefix.
  EXPECT_EQ(server_.Requests().size(), 2u);
  EXPECT_EQ(server_.Requests()[1].header.Get("X-Hlvn-Api-Client"), "hvx-go/1.22.0 hkvw/0.292.0");
}

// A pause is a real wait on the context's clock, and the first attempt waits for nothing.
TEST_F(SendTest, PausesWaitOnTheContextClock) {
  server_.Script({{.status = 503}, {.status = 200}});
  auto clock = std::make_shared<base::FakeClock>();
  RetryConfig config{.Backoff = hurm::Backoff(3s, 3s, 2)};
  http::Request req = Post();
  SendResult sent;
  std::thread call([&] { sent = SendRequestWithRetry(base::Background(clock), &client_, req, &config); });
  server_.AwaitRequests(1);
  // Waits until the retry loop is waiting on the clock. If the clock moved before that, the pause
  // would start from the later time, the two steps would not complete it and the join would hang.
  clock->AwaitWaiters(1);
  // The fixture's draw makes the pause exactly 3 s, so one nanosecond less must not release the
  // second attempt.
  clock->Advance(3s - 1ns);
  EXPECT_EQ(server_.Requests().size(), 1u);
  clock->Advance(1ns);
  // The other thread writes `sent`, so it may be read only after the join.
  call.join();
  ASSERT_TRUE(sent.response);
  EXPECT_EQ(sent.response->status_code, 200);
  EXPECT_EQ(server_.Requests().size(), 2u);
}

// A server that goes away under a request: the broken connection is retried.
TEST(SendRealPeer, DroppedConnectionIsRetried) {
  auto server = cloud::testing::PythonServer::Start("scripted_server.py", {"--answers", "drop,drop,200"}).value();
  std::vector<base::Duration> pauses;
  // This test has no fixture, so it replaces the factory itself. The pause draw stays random here,
  // which is why the recorded pauses are not compared.
  ScopedBackoffFactory zero([&] { return std::make_unique<RecordingBackoff>(pauses, nullptr); });
  http::Client client = LoopbackClient();
  http::Request req = http::NewRequest(nullptr, "PUT", server->URL("/b/o"), "data").value();
  SendResult sent = SendRequestWithRetry(base::Background(), &client, req, nullptr);
  ASSERT_FALSE(sent.err) << sent.err.message();
  ASSERT_TRUE(sent.response);
  EXPECT_EQ(sent.response->status_code, 200);
  const auto log = server->Log();
  ASSERT_EQ(log.size(), 3u);
  // The third attempt still carries the whole body, although two connections broke under the
  // earlier ones.
  EXPECT_EQ(log[2].body, "data");
}

TEST(ShouldRetry, Table) {
  const base::Error reset = http::MakeTransportError("Get", "http://h/", "read: connection reset by peer",
                                                     base::MakeSystemError(ECONNRESET), 56, false, true);
  // Neither this error nor the send failure has a system error or a text about a closed
  // connection, so only the curl code can make them retriable.
  const base::Error recv_broken =
      http::MakeTransportError("Get", "http://h/", "read: connection died", {}, /*CURLE_RECV_ERROR*/ 56);
  const base::Error send_broken =
      http::MakeTransportError("Post", "http://h/", "write: failure when sending data", {}, /*CURLE_SEND_ERROR*/ 55);
  // The opposite case: no code and no system error, so the text alone decides.
  const base::Error closed = http::MakeTransportError("Get", "http://h/", "use of closed network connection");
  const base::Error refused = http::MakeTransportError("Get", "http://h/", "dial tcp h:1: connection refused",
                                                       base::MakeSystemError(ECONNREFUSED), 7);
  // The rows check both edges of the 5xx range (500 and 599 are retried, 600 is not) and set a
  // body cut short against a plain end of data. Status and error count separately: a 404 with an
  // unexpected end is retried for its error. The wrapped rows need the question to be passed on to
  // the cause, and a wrapped refusal must stay final.
  const struct {
    const char* name;
    int status;
    base::Error err;
    bool want;
  } cases[] = {
      {"200", 200, {}, false},
      {"404", 404, {}, false},
      {"408", 408, {}, true},
      {"429", 429, {}, true},
      {"500", 500, {}, true},
      {"599", 599, {}, true},
      {"600", 600, {}, false},
      {"no response, no error", 0, {}, false},
      {"unexpected end of data", 0, base::kErrUnexpectedEOF, true},
      {"end of data", 0, base::kErrEOF, false},
      {"temporary (reset)", 0, reset, true},
      {"receive failure", 0, recv_broken, true},
      {"send failure", 0, send_broken, true},
      {"closed connection", 0, closed, true},
      {"closed body is no network error", 0, http::kErrClosed, false},
      {"connection refused", 0, refused, false},
      {"wrapped unexpected end", 0, base::Errorf("reading: %w", base::Errorf("chunk: %w", base::kErrUnexpectedEOF)),
       true},
      {"wrapped broken connection", 0, base::Errorf("upload: %w", send_broken), true},
      {"wrapped permanent", 0, base::Errorf("upload: %w", refused), false},
      {"unexpected end with a final status", 404, base::kErrUnexpectedEOF, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldRetry(c.status, c.err), c.want) << c.name;
  }
}

TEST(DecodeResponseBytes, Bodies) {
  auto response = [](int status, std::string body) {
    http::Response res;
    res.status_code = status;
    res.body = std::make_unique<http::StringBody>(std::move(body));
    return res;
  };
  std::string name;
  int calls = 0;
  // Counts its calls so that the 204 case can show that the target was not asked at all.
  JSONTarget target = [&](const platform::strictjson::Value& v) {
    ++calls;
    return platform::strictjson::Reader(v).String("name", name).Err();
  };

  http::Response no_content = response(204, "not json");
  EXPECT_EQ(DecodeResponseBytes(target, no_content).value(), "");
  // The cast is valid because the helper above always puts a StringBody in the response. The
  // remaining text shows that the body was not even read.
  EXPECT_EQ(static_cast<http::StringBody&>(*no_content.body).Remaining(), "not json");
  EXPECT_EQ(calls, 0);

  // The name holds a brace and an escaped quote, so the end of the first value cannot be found by
  // looking for the next brace. The second value is cut off, which must not matter, yet its bytes
  // are returned with the rest.
  http::Response first_value = response(200, " {\"name\":\"a}\\\"b\"} {\"name\":");
  EXPECT_EQ(DecodeResponseBytes(target, first_value).value(), " {\"name\":\"a}\\\"b\"} {\"name\":");
  EXPECT_EQ(name, "a}\"b");

  // The empty body, the cut-off object and the cut-off literal fail to parse. {"name":1} is valid
  // JSON and fails in the target, which wants a string.
  for (const char* bad : {"", "{\"name\":", "{\"name\":1}", "nul"}) {
    http::Response res = response(200, bad);
    EXPECT_FALSE(DecodeResponseBytes(target, res).has_value()) << bad;
  }

  // Valid JSON, so only its size can fail it: 67108864 spaces and two brackets make 67108866
  // bytes, two over the limit.
  http::Response huge = response(200, "[" + std::string(kMaxResponseBodySize, ' ') + "]");
  base::Result<std::string> got = DecodeResponseBytes(target, huge);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "halvane api: response body larger than 67108864 bytes");
}

TEST_F(SendTest, DecodesAResponseFromTheServer) {
  server_.Script({{.status = 200, .body = "{\"name\":\"obj\",\"size\":\"3\"}\n"}});
  http::Request req = http::NewRequest(nullptr, "GET", server_.URL("/o")).value();
  SendResult sent = SendRequest(base::Background(), &client_, req);
  ASSERT_TRUE(sent.response);
  std::string name;
  base::Result<std::string> body = DecodeResponseBytes(
      [&](const platform::strictjson::Value& v) { return platform::strictjson::Reader(v).String("name", name).Err(); },
      *sent.response);
  ASSERT_TRUE(body.has_value()) << body.error().message();
  // The bytes come back as the server sent them, with the final newline and the "size" member that
  // the target did not read.
  EXPECT_EQ(*body, "{\"name\":\"obj\",\"size\":\"3\"}\n");
  EXPECT_EQ(name, "obj");
}

}  // namespace
}  // namespace cloud::transport::gensupport
