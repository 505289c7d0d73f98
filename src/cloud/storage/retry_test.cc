// The call layer against real peers on loopback: the retry classification of the HTTP layer's
// own failures (a refused connect, a reset, a connection closed before any answer, a body cut
// short, a TLS peer nobody trusts), and `run` against a cpp-httplib server, with a recording
// sleep and a fixed back-off draw so that no test waits.
#include "cloud/storage/retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "base/context.h"
#include "base/eof.h"
#include "base/format.h"
#include "base/grpcstatus/grpcstatus.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/callctx/callctx.h"

namespace cloud::storage {
namespace {

namespace http = platform::http;
namespace hurm = transport::hurm;
using cloud::testing::LoopbackServer;
using cloud::testing::Reply;
using transport::halvaneapi::Error;
using ::testing::ElementsAre;

// A transport with no proxy set, so requests go straight to the loopback servers. Each call builds
// a new one, which is how one test can use different trusted roots side by side.
std::shared_ptr<http::Transport> DirectTransport(std::optional<std::string> roots = std::nullopt) {
  http::TransportOptions o;
  o.proxy = nullptr;
  o.root_cas_pem = std::move(roots);
  return std::make_shared<http::Transport>(o);
}

// The error of one GET of `url`: the transport's own failure, or the API error of a status that
// is not 2xx, or the error of reading the body to its end.
base::Error GetError(http::RoundTripper& rt, const std::string& url) {
  auto resp = rt.RoundTrip(http::NewRequest(base::Background(), "GET", url).value());
  if (!resp) return resp.error();
  base::Error err = transport::halvaneapi::CheckResponse(*resp);
  if (!err) {
    // The body has to be read to its end: a cut body comes after a good status, so the failure
    // shows only here.
    auto body = http::ReadAll(*resp->body);
    if (!body) err = body.error();
  }
  (void)resp->body->Close();
  return err;
}

// Builds the typed error directly, so the table can test a status without a server.
base::Error APIError(int code) {
  auto e = std::make_shared<Error>();
  e->Code = code;
  e->Body = "body";
  return transport::halvaneapi::AsError(e);
}

// Most blocks check the error's text or identity before its classification. ShouldRetry finds
// refused and reset connections by phrases in the message, so a change of wording in the transport
// would change what is retried, and the text check shows that first.
TEST(ShouldRetry, TheHTTPLayersOwnFailures) {
  // The servers outlive the transport, whose pooled connections would keep them waiting.
  LoopbackServer server;
  LoopbackServer tls({.tls = true, .other_ca = true});
  auto transport = DirectTransport();

  // Nothing listens on this port, so the failure comes from the connect itself, before any request
  // is sent.
  base::Error refused = GetError(*transport, "http://127.0.0.1:" + std::to_string(cloud::testing::ClosedPort()) + "/");
  EXPECT_THAT(refused.message(), ::testing::HasSubstr("connection refused"));
  EXPECT_TRUE(ShouldRetry(refused)) << refused.message();

  {
    cloud::testing::RawServer server("", /*reset=*/true);
    base::Error reset = GetError(*transport, server.URL("/o"));
    EXPECT_THAT(reset.message(), ::testing::HasSubstr("connection reset"));
    EXPECT_TRUE(ShouldRetry(reset)) << reset.message();
  }
  {
    // What a reused connection that the server had closed meanwhile gives.
    cloud::testing::RawServer server("");
    base::Error nothing = GetError(*transport, server.URL("/o"));
    EXPECT_TRUE(base::Is(nothing, base::kErrUnexpectedEOF)) << nothing.message();
    EXPECT_TRUE(ShouldRetry(nothing));
  }

  // The reply promises 1000 bytes and breaks off after 10, so the status passes CheckResponse and
  // ReadAll reports the early end.
  server.Script({{.body = std::string(1000, 'x'), .mode = Reply::Mode::kCut, .cut_at = 10}});
  base::Error cut = GetError(*transport, server.URL("/o"));
  EXPECT_TRUE(base::Is(cut, base::kErrUnexpectedEOF)) << cut.message();
  EXPECT_TRUE(ShouldRetry(cut));

  server.Script({{.body = "abc"}});
  auto resp = transport->RoundTrip(http::NewRequest(base::Background(), "GET", server.URL("/o")).value());
  ASSERT_TRUE(resp);
  // Close gives an error value, so false means it closed without one. The read after it must then
  // fail.
  ASSERT_FALSE(resp->body->Close());
  std::uint8_t buf[4];
  auto closed = resp->body->Read(buf);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(ShouldRetry(closed.error())) << closed.error().message();
  // The same error under a wrapper: the sentinel has to be found along the chain, not just at its
  // head.
  EXPECT_TRUE(ShouldRetry(base::Errorf("reading object: %w", closed.error())));

  // A server whose certificate nobody here trusts: no retry mends that.
  auto trusting = DirectTransport(cloud::testing::TestCA().ca_pem);
  // The transport trusts only the test CA, while this server's certificate comes from another one,
  // so the handshake fails.
  base::Error untrusted = GetError(*trusting, "https://127.0.0.1:" + std::to_string(tls.port()) + "/");
  EXPECT_THAT(untrusted.message(), ::testing::HasSubstr("tls: "));
  EXPECT_FALSE(ShouldRetry(untrusted)) << untrusted.message();
}

TEST(ShouldRetry, Table) {
  // Only text inside hand-made errors; no case connects to it.
  const std::string url = "http://storage.invalid/b/o";
  struct Case {
    std::string name;
    base::Error err;
    bool want;
  };
  // Many rows differ in one thing only, bare or wrapped, final or retryable cause, so a failing
  // row points at one branch of ShouldRetry. "something odd" holds none of the three phrases,
  // which leaves the decision to the cause: 503 gives true, 404 false, no cause false. The two
  // temporary failures have no phrase and no cause either, so their temporary mark alone makes
  // them retryable.
  const Case cases[] = {
      {"none", base::Error(), false},
      {"plain", base::Error("boom"), false},
      {"408", APIError(408), true},
      {"429", APIError(429), true},
      {"500", APIError(500), true},
      {"503", APIError(503), true},
      {"599", APIError(599), true},
      {"403", APIError(403), false},
      {"404", APIError(404), false},
      {"wrapped 503", base::Errorf("reading: %w", APIError(503)), true},
      {"wrapped 404", base::Errorf("reading: %w", APIError(404)), false},
      {"wrapped unexpected EOF", base::Errorf("reading: %w", base::kErrUnexpectedEOF), true},
      {"closed connection", base::Errorf("x: %w", http::kErrClosed), true},
      {"transport error without a phrase, wrapping nothing", http::MakeTransportError("GET", url, "something odd"),
       false},
      {"transport error wrapping a retryable error",
       http::MakeTransportError("GET", url, "something odd", APIError(503)), true},
      {"transport error wrapping a final error", http::MakeTransportError("GET", url, "something odd", APIError(404)),
       false},
      {"broken pipe", http::MakeTransportError("POST", url, "write: broken pipe"), true},
      {"time-out that calls itself temporary",
       http::MakeTransportError("GET", url, "dial tcp 127.0.0.1:1: i/o timeout", {}, 28, true, true), true},
      {"permanent resolve failure", http::MakeTransportError("GET", url, "lookup storage.invalid: no such host"),
       false},
      {"temporary resolve failure",
       http::MakeTransportError("GET", url, "lookup storage.invalid: server misbehaving", {}, 6, false, true), true},
      {"gRPC unavailable", base::grpcstatus::StatusError(14, "unavailable"), true},
      {"gRPC deadline exceeded", base::grpcstatus::StatusError(4, "slow"), true},
      {"gRPC resource exhausted", base::grpcstatus::StatusError(8, "quota"), true},
      {"gRPC internal", base::grpcstatus::StatusError(13, "oops"), true},
      {"gRPC not found", base::grpcstatus::StatusError(5, "missing"), false},
      {"wrapped gRPC unavailable", base::Errorf("call: %w", base::grpcstatus::StatusError(14, "u")), true},
      {"context deadline", base::kErrDeadlineExceeded, true},
      {"context cancelled", base::kErrCanceled, false},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide those after it; the name tells which
  // row it was.
  for (const auto& c : cases) EXPECT_EQ(ShouldRetry(c.err), c.want) << c.name << ": " << c.err.message();
}

// A loopback object store and a client, with a sleep that records the pauses asked for and a
// back-off draw that always gives the largest pause, so the ceilings show.
class StorageRun : public ::testing::Test {
 protected:
  // The draw is asked for a number below n, so n - 1 is the largest it may give. For a ceiling of
  // 1 s it returns 999999999 ns, and the tests below expect a pause of exactly 1 s.
  StorageRun() : draw_([this](std::int64_t n) {
    ceilings_.push_back(std::chrono::nanoseconds(n));
    return n - 1;
  }) {}

  // Makes a new request for each attempt, so its header starts without an earlier attempt's value.
  // The headers come from `ctx`, which must be the context the loop passes in.
  base::Error Attempt(const base::ContextPtr& ctx) {
    auto req = http::NewRequest(ctx, "GET", server_.URL("/b/o")).value();
    setHeadersFromCtx(ctx, req.header);
    return Send(req);
  }

  // Turns a status that is not 2xx into an API error, which is what the loop judges. The body is
  // closed on success and failure alike; only a request that got no response returns earlier.
  base::Error Send(const http::Request& req) {
    auto resp = client_.Do(req);
    if (!resp) return resp.error();
    base::Error err = transport::halvaneapi::CheckResponse(*resp);
    (void)resp->body->Close();
    return err;
  }

  // Calls the free run, so each use is a new invocation with its own id and a count that starts at
  // 1.
  base::Error Run(const base::ContextPtr& ctx, const retryConfig* config, bool idempotent) {
    return run(ctx, [this](const base::ContextPtr& c) { return Attempt(c); }, config, idempotent, RecordingSleep());
  }

  // Records the pause and returns at once. The context's error is passed on as a real sleep would
  // do it: empty lets the loop go on, anything else ends the call. The function keeps `this`, so
  // it must not outlive the fixture.
  hurm::SleepFunc RecordingSleep() {
    return [this](const base::ContextPtr& ctx, base::Duration d) {
      pauses_.push_back(d);
      return ctx->Err();
    };
  }

  // Covers each request since the server started, not just the last call's. A request without the
  // header adds an empty string, so that positions still match attempt numbers.
  std::vector<std::string> APIClientValues() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) {
      const auto& values = r.header.Values("X-Hlvn-Api-Client");
      EXPECT_EQ(values.size(), 1u);
      out.push_back(values.empty() ? "" : values[0]);
    }
    return out;
  }

  // Declared before client_ and so destroyed after it: the client's pooled connections are gone
  // before the server shuts down.
  LoopbackServer server_;
  http::Client client_{DirectTransport()};
  std::vector<base::Duration> ceilings_;
  std::vector<base::Duration> pauses_;
  // Stays the last member: its callback writes to ceilings_, which must exist before the draw is
  // replaced and until it is put back.
  hurm::ScopedPauseDraw draw_;
};

TEST_F(StorageRun, RetriesUnderOneInvocationIdWithGrowingPauses) {
  // Two failures and a success make three requests but only two pauses, as no pause follows a
  // success.
  server_.Script({{.status = 503, .body = "busy"}, {.status = 503, .body = "busy"}, {.body = "ok"}});
  EXPECT_FALSE(Run(base::Background(), nullptr, true));

  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The pattern is that of a random UUID: the third group starts with the version, 4, and the
  // fourth with 8, 9, a or b for the variant.
  const std::string id = requests[0].header.Get("X-Hlvn-Hvob-Idempotency-Token");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  const std::string tail = " " + xHlvnHeaderValue();
  EXPECT_THAT(APIClientValues(),
              ElementsAre("hmtx-invocation-id/" + id + " hmtx-attempt-count/1" + tail,
                          "hmtx-invocation-id/" + id + " hmtx-attempt-count/2" + tail,
                          "hmtx-invocation-id/" + id + " hmtx-attempt-count/3" + tail));
  for (const auto& r : requests) EXPECT_EQ(r.header.Values("X-Hlvn-Hvob-Idempotency-Token"), std::vector{id});
  // The default back-off starts at 1 s and doubles.
  EXPECT_THAT(ceilings_, ElementsAre(std::chrono::seconds(1), std::chrono::seconds(2)));
  EXPECT_THAT(pauses_, ElementsAre(std::chrono::seconds(1), std::chrono::seconds(2)));

  // The next call is a new invocation.
  server_.Script({{.body = "ok"}});
  EXPECT_FALSE(Run(base::Background(), nullptr, true));
  // The last request belongs to the second call, whose loop drew its own id when it was built.
  EXPECT_NE(server_.Requests().back().header.Get("X-Hlvn-Hvob-Idempotency-Token"), id);
}

// The runtime's version is left open because it depends on the build. The library's is spelled
// out, so a change of kLibraryVersion has to be made here too.
TEST(ClientIdentification, NamesRuntimeAndLibrary) {
  EXPECT_TRUE(xHlvnHeaderValue().starts_with("hvx-go/")) << xHlvnHeaderValue();
  EXPECT_TRUE(xHlvnHeaderValue().ends_with(" hmtx/1.50.0")) << xHlvnHeaderValue();
}

TEST_F(StorageRun, FinalStatusesAreNotRetried) {
  for (int code : {403, 404}) {
    server_.Script({{.status = code, .body = "no"}});
    // The server keeps its requests from one round to the next, so the attempts of a round are
    // counted as a difference.
    const std::size_t before = server_.Requests().size();
    base::Error err = Run(base::Background(), nullptr, true);
    const auto* api = base::As<Error>(err);
    ASSERT_NE(api, nullptr) << err.message();
    EXPECT_EQ(api->Code, code);
    EXPECT_EQ(server_.Requests().size() - before, 1u) << code;
  }
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(StorageRun, AnAttemptLimitWrapsTheLastError) {
  // One scripted reply serves all three attempts: the server repeats the last reply of its script.
  server_.Script({{.status = 503, .body = "busy"}});
  retryConfig config;
  config.maxAttempts = 3;
  base::Error err = Run(base::Background(), &config, true);
  // The whole text is compared because callers see it; the check after it shows that the wrapped
  // API error can still be reached.
  EXPECT_EQ(err.message(), "storage: retry failed after 3 attempts; last error: halvaneapi: got HTTP response code 503 "
                           "with body: busy");
  const auto* api = base::As<Error>(err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Code, 503);
  EXPECT_EQ(server_.Requests().size(), 3u);
  // The limit is judged right after the third attempt, so the call ends without a third pause.
  EXPECT_EQ(pauses_.size(), 2u);
}

TEST_F(StorageRun, ADeadlineDuringAPauseGivesBothErrors) {
  server_.Script({{.status = 503, .body = "busy"}});
  auto clock = std::make_shared<base::FakeClock>();
  auto [ctx, cancel] = base::WithTimeout(base::Background(clock), std::chrono::seconds(10));
  // The clock moves 11 s past a 10 s deadline during the pause. When judge looked at the context
  // it was still running, so the pause ends the call and not the check after the attempt.
  auto sleep = [&](const base::ContextPtr& c, base::Duration) {
    clock->Advance(std::chrono::seconds(11));
    return c->Err();
  };
  base::Error err = run(ctx, [this](const base::ContextPtr& c) { return Attempt(c); }, nullptr, true, sleep);
  // Cancelled only after run has returned, or the context would end as cancelled instead of by its
  // deadline.
  cancel();
  EXPECT_EQ(err.message(),
            "retry failed with context deadline exceeded; last error: halvaneapi: got HTTP response code 503 with body: "
            "busy");
  // Both the context's error and the last attempt's must be found in the one result.
  EXPECT_TRUE(base::Is(err, base::kErrDeadlineExceeded));
  ASSERT_NE(base::As<Error>(err), nullptr);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(StorageRun, TheCallersOwnDeadlineIsNotRetriedAServersIs) {
  auto clock = std::make_shared<base::FakeClock>();
  auto [ctx, cancel] = base::WithTimeout(base::Background(clock), std::chrono::seconds(10));
  int calls = 0;
  // A deadline error while the caller's context still runs (a lower layer's time-out) is retried.
  base::Error err = run(
      ctx,
      [&](const base::ContextPtr&) -> base::Error {
        // Fails twice and succeeds on the third call. The recording sleep leaves the fake clock
        // alone, so the 10 s are still whole when the second part starts.
        return ++calls < 3 ? base::Error(base::kErrDeadlineExceeded) : base::Error();
      },
      nullptr, true, RecordingSleep());
  EXPECT_FALSE(err);
  EXPECT_EQ(calls, 3);

  // Once the caller's deadline has passed, the same error ends the call.
  calls = 0;
  err = run(
      ctx,
      [&](const base::ContextPtr&) -> base::Error {
        ++calls;
        // The deadline passes inside the attempt, so judge finds the context ended. ShouldRetry
        // alone would say yes to this error, as the first part has shown; the context check
        // overrules it.
        clock->Advance(std::chrono::seconds(11));
        return base::kErrDeadlineExceeded;
      },
      nullptr, true, RecordingSleep());
  cancel();
  EXPECT_TRUE(base::Is(err, base::kErrDeadlineExceeded));
  EXPECT_EQ(calls, 1);
}

TEST_F(StorageRun, PoliciesDecideWhichCallsAreRetried) {
  struct Case {
    RetryPolicy policy;
    bool idempotent;
    std::size_t attempts;
  };
  // Idempotency counts only under RetryIdempotentCalls: RetryNoCalls sends one attempt though the
  // call is idempotent, and RetryAllCalls repeats one that is not.
  for (const Case c : {Case{RetryNoCalls, true, 1}, Case{RetryIdempotentCalls, false, 1},
                       Case{RetryIdempotentCalls, true, 2}, Case{RetryAllCalls, false, 2}}) {
    // Each script replaces what is left of the one before. A round with a single attempt leaves
    // its "ok" unused, and the next round must still meet the 503 first.
    server_.Script({{.status = 503, .body = "busy"}, {.body = "ok"}});
    const std::size_t before = server_.Requests().size();
    retryConfig config;
    config.policy = c.policy;
    base::Error err = Run(base::Background(), &config, c.idempotent);
    const std::size_t attempts = server_.Requests().size() - before;
    EXPECT_EQ(attempts, c.attempts) << "policy " << c.policy << " idempotent " << c.idempotent;
    // The second reply is the success, so a call fails exactly when it stopped after one attempt.
    EXPECT_EQ(static_cast<bool>(err), attempts == 1);
    // A single attempt still carries its headers.
    EXPECT_THAT(server_.Requests()[before].header.Get("X-Hlvn-Api-Client"), ::testing::HasSubstr("hmtx-attempt-count/1"));
  }
}

TEST_F(StorageRun, APredicateAndBackOffOfTheConfiguration) {
  server_.Script({{.status = 404, .body = "not yet"}, {.status = 404, .body = "not yet"}, {.body = "ok"}});
  retryConfig config;
  // ShouldRetry treats 404 as final, so the repeats prove that the predicate took its place. It
  // gives false when there is no API error, which is also its answer for the final success.
  config.shouldRetry = [](const base::Error& err) {
    const auto* api = base::As<Error>(err);
    return api != nullptr && api->Code == 404;
  };
  // The second ceiling would be 100 ms times 3, or 300 ms, and is held at the maximum of 150 ms.
  config.backoff = hurm::Backoff(std::chrono::milliseconds(100), std::chrono::milliseconds(150), 3);
  EXPECT_FALSE(Run(base::Background(), &config, true));
  EXPECT_EQ(server_.Requests().size(), 3u);
  EXPECT_THAT(ceilings_, ElementsAre(std::chrono::milliseconds(100), std::chrono::milliseconds(150)));
}

// The request is made once and each attempt sends its own copy, as the XML reader does, so an
// attempt carries its own value alone and the header never grows.
TEST_F(StorageRun, EachAttemptOfAReusedRequestCarriesOnlyItsOwnHeader) {
  server_.Script({{.status = 503, .body = "busy"}, {.status = 503, .body = "busy"}, {.body = "ok"}});
  const auto req = http::NewRequest(base::Background(), "GET", server_.URL("/b/o")).value();
  base::Error err = run(
      base::Background(),
      [&](const base::ContextPtr& ctx) {
        // The copy has a header of its own; `req` stays without invocation headers for the next
        // attempt.
        http::Request attempt = req.WithContext(ctx);
        setHeadersFromCtx(ctx, attempt.header);
        return Send(attempt);
      },
      nullptr, true, RecordingSleep());
  ASSERT_FALSE(err) << err.message();

  auto values = APIClientValues();
  ASSERT_EQ(values.size(), 3u);
  // Any request would do, as the three share one token; taking the second also ties the first and
  // third values to it.
  const std::string id = server_.Requests()[1].header.Get("X-Hlvn-Hvob-Idempotency-Token");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(values[i], "hmtx-invocation-id/" + id + " hmtx-attempt-count/" + std::to_string(i + 1) + " " +
                             xHlvnHeaderValue());
  }
}

TEST(SetHeadersFromCtx, JoinsTheAPIClientValuesAndSetsTheRest) {
  // The context keeps the two spellings as separate keys, while the request's header treats them
  // as one. The upper-case key sorts first and gives "a/1 old/0"; the lower-case key then puts
  // "b/2 c/3" in front of that.
  auto ctx = hurm::callctx::SetHeaders(base::Background(), {"X-Hlvn-Api-Client", "a/1", "x-hlvn-api-client", "b/2",
                                                           "x-hlvn-api-client", "c/3", "x-extra", "first", "x-extra",
                                                           "last"});
  http::Header h;
  h.Set("X-Hlvn-Api-Client", "old/0");
  h.Set("X-Extra", "was");
  setHeadersFromCtx(ctx, h);
  // Keys in sorted order: "X-Hlvn-Api-Client" first, then "x-extra", then "x-hlvn-api-client".
  EXPECT_EQ(h.Values("X-Hlvn-Api-Client"), std::vector<std::string>{"b/2 c/3 a/1 old/0"});
  // Set replaces, so "last" has pushed out both the request's "was" and the context's "first".
  EXPECT_EQ(h.Values("X-Extra"), std::vector<std::string>{"last"});

  // A context that carries no headers must not create empty entries.
  http::Header untouched;
  setHeadersFromCtx(base::Background(), untouched);
  EXPECT_TRUE(untouched.empty());
}

TEST(CallSettings, CopiesAndNeverChangesTheDefaults) {
  EXPECT_FALSE(callSettings(nullptr, {}));

  settings defaults;
  defaults.userProject = "billed";
  auto config = std::make_shared<retryConfig>();
  // Each option changes one field away from its value in `defaults`, so a write to the wrong
  // object would show below.
  const storageOptionPtr opts[] = {std::make_shared<idempotentOption>(true), std::make_shared<retryOption>(config),
                                   std::make_shared<userProjectOption>("other")};
  auto s = callSettings(&defaults, opts);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->idempotent);
  // The pointer itself is compared: the configuration is shared with the option, not cloned.
  EXPECT_EQ(s->retry, config);
  EXPECT_EQ(s->userProject, "other");
  EXPECT_FALSE(defaults.idempotent);
  EXPECT_EQ(defaults.retry, nullptr);
  EXPECT_EQ(defaults.userProject, "billed");
}

TEST(Clone, AFreshBackOffWithTheSameSettings) {
  EXPECT_EQ(clone(nullptr), nullptr);
  retryConfig config;
  config.policy = RetryAllCalls;
  config.maxAttempts = 4;
  // A first pause moves this back-off from 2 s to 6 s, below its maximum of 8 s, so a copy that
  // kept the step would give 6 s.
  config.backoff = hurm::Backoff(std::chrono::seconds(2), std::chrono::seconds(8), 3);
  (void)config.backoff->Pause();  // the original has moved on
  auto copy = clone(&config);
  EXPECT_EQ(copy->policy, RetryAllCalls);
  EXPECT_EQ(copy->maxAttempts, 4);
  ASSERT_TRUE(copy->backoff);
  EXPECT_EQ(copy->backoff->Initial, std::chrono::seconds(2));
  EXPECT_EQ(copy->backoff->Max, std::chrono::seconds(8));
  EXPECT_EQ(copy->backoff->Multiplier, 3);
  // Pauses are random below their ceiling; with the largest draw the pause equals the ceiling and
  // can be compared.
  hurm::ScopedPauseDraw largest([](std::int64_t n) { return n - 1; });
  EXPECT_EQ(copy->backoff->Pause(), std::chrono::seconds(2));  // starts again at Initial
  // A missing back-off stays missing in the copy, so the defaults are still chosen when a loop is
  // built from it.
  const retryConfig without_backoff;
  EXPECT_FALSE(clone(&without_backoff)->backoff);
}

}  // namespace
}  // namespace cloud::storage
