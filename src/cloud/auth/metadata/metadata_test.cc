/*
 * Drives the metadata client through real HTTP exchanges on loopback sockets and checks both what
 * it returns and what it sends. A test scripts a server's answers, makes HVRK_METADATA_HOST name
 * that server, calls the client, then compares the result with the server's request log. The host
 * has to be set before the call, because it is read at every request. Retry pauses run on a fake
 * clock carried by the context, so a read that should pause needs WithClockDriven to move time on,
 * while RecordedDraws notes the ceiling of each pause. The default client and the cached ids
 * belong to the process, so the fixture resets them around every test.
 */
#include "cloud/auth/metadata/metadata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/eof.h"
#include "cloud/auth/metadata/testing/fake_server.h"
#include "cloud/auth/metadata/testing/testing.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::auth::metadata {
namespace {

using cloud::testing::LoggedRequest;
using ::cloud::auth::metadata::testing::FakeServer;
using ::cloud::testing::ScopedEnv;
using std::chrono::milliseconds;
namespace internallog = transport::hurm::internallog;

// Names are compared exactly, case included, and the first match wins. A missing header gives
// "<absent>", so a failed comparison tells it apart from a header sent with an empty value.
std::string HeaderOf(const LoggedRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<absent>";
}

// Pause ceilings as the retry draws see them, each pause taking its whole ceiling.
class RecordedDraws {
 public:
  // Starts from the platform's hooks so that only the draw is replaced. The lambda holds `this`,
  // so the object must stay where it was built for as long as the hook is installed.
  RecordedDraws() {
    internal::Hooks hooks = internal::PlatformHooks();
    hooks.draw = [this](std::int64_t n) {
      // Draws happen on the thread that runs the read, while the test's thread may call
      // ceilings(); both take the lock.
      std::lock_guard<std::mutex> l(mu_);
      // The bound arrives in nanoseconds: 100,000,000 divided by 1,000,000 is recorded as 100 ms.
      ceilings_.push_back(milliseconds(n / 1'000'000));
      return n - 1;
    };
    scoped_.emplace(std::move(hooks));
  }
  // Returns a copy made under the lock, so a caller can compare it while further draws are still
  // possible.
  std::vector<milliseconds> ceilings() const {
    std::lock_guard<std::mutex> l(mu_);
    return ceilings_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<milliseconds> ceilings_;
  // Declared last so that it is destroyed first: the hook it holds writes to mu_ and ceilings_,
  // which must outlive it.
  std::optional<testing::ScopedHooks> scoped_;
};

// Six attempts have five pauses between them, hence five entries, each double the one before. A
// read that took n requests must have drawn exactly the first n - 1 of these.
const std::vector<milliseconds> kCeilings = {milliseconds(100), milliseconds(200), milliseconds(400),
                                             milliseconds(800), milliseconds(1600)};

// Runs `f` on its own thread while moving the fake clock past every pause it sleeps.
template <class F>
auto WithClockDriven(const std::shared_ptr<base::FakeClock>& clock, F f) {
  // The async policy is required: a deferred task would never report ready, and the loop below
  // would spin for ever.
  auto done = std::async(std::launch::async, std::move(f));
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // Time moves only while something sleeps on the clock. A pause longer than one step takes
    // several rounds: the 1.6 s ceiling needs two, and the 5 s wait between long polls needs five.
    if (clock->Waiters() > 0) {
      clock->Advance(std::chrono::seconds(1));
    } else {
      // The worker may be busy with real socket traffic, which the fake clock does not speed up,
      // so this thread just gives way and looks again.
      std::this_thread::yield();
    }
  }
  return done.get();
}

class MetadataTest : public ::testing::Test {
 protected:
  // Resetting before as well as after keeps a test independent of whatever ran earlier in the
  // process, such as a project id kept by another test.
  void SetUp() override { testing::ResetForTesting(); }
  void TearDown() override { testing::ResetForTesting(); }

  // Starts the fake server with `script` and points HVRK_METADATA_HOST at it.
  void Serve(const nlohmann::json& script) {
    // The previous server is destroyed before the next one starts. Tests that call Serve in a loop
    // thus never have two running, and each round's log holds only its own requests.
    server_.reset();
    auto started = FakeServer::Start(script.dump());
    // A fatal assertion returns from the enclosing function, which is why this helper must return
    // void.
    ASSERT_TRUE(started.has_value()) << started.error().message();
    server_ = std::move(*started);
  }
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    for (const LoggedRequest& r : server_->Log()) out.push_back(r.target);
    return out;
  }

  // Must stay above ctx_: members are initialised in declaration order, and ctx_ is built from
  // this clock.
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  base::ContextPtr ctx_ = base::Background(clock_);
  std::unique_ptr<FakeServer> server_;
};

TEST_F(MetadataTest, ReadsGoToTheEnvironmentsHostWithTheFlavorHeader) {
  Serve({{"instance/hostname", {{{"body", "vm-1.example\n"}}}}});
  // The probe address would be a second server: with the host set, it must see nothing.
  cloud::testing::LoopbackServer probe_target;
  // Changes a copy of the current values, then installs it for this scope only. Both routes of the
  // probe, the address and the DNS name, now lead to this machine, so a stray probe would be seen
  // here instead of leaving it.
  deployment::Values values = deployment::Get();
  values.metadata_probe_address = "127.0.0.1:" + std::to_string(probe_target.port());
  values.metadata_dns_name = "localhost";
  deployment::testing::ScopedValues redirect(values);

  ClientPtr client = NewWithOptions();
  EXPECT_TRUE(client->OnHVRKWithContext(ctx_));
  EXPECT_TRUE(OnHVRKWithContext(ctx_));
  EXPECT_EQ(probe_target.Requests().size(), 0u);

  auto body = client->GetWithContext(ctx_, "instance/hostname");
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(*body, "vm-1.example\n");  // exactly as sent
  // This path is not in the script, so the server answers 404. The two leading slashes must be
  // gone from the error text and from the logged target alike.
  auto missing = client->GetWithContext(ctx_, "//project/project-id");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), R"(metadata: HVRK metadata "project/project-id" not defined)");
  EXPECT_TRUE(IsNotDefined(missing.error()));
  // A 404 has its own error type; code that looks for Error to learn the status must not find one
  // here.
  EXPECT_EQ(base::As<Error>(missing.error()), nullptr);

  const auto log = server_->Log();
  // Two reads, two requests: the on-VM questions above sent nothing to the configured host either.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/computeMetadata/v1/instance/hostname");
  EXPECT_EQ(log[1].target, "/computeMetadata/v1/project/project-id");
  for (const LoggedRequest& r : log) {
    EXPECT_EQ(HeaderOf(r, "Metadata-Flavor"), "Halvane");
    EXPECT_EQ(HeaderOf(r, "User-Agent"), deployment::Get().metadata_user_agent_token + "/0.1");
    EXPECT_EQ(r.body, "");
  }
}

// Each row's script holds more replies than the client should use where an extra attempt would
// matter. In the first row a seventh request would get "late" and turn the expected 503 into a
// success.
TEST_F(MetadataTest, RetriesServerErrorsAndTooManyRequestsOnly) {
  const nlohmann::json busy = {{"status", 503}, {"body", "busy"}};
  struct Case {
    std::string name;
    nlohmann::json replies;
    std::size_t requests;
    std::string want;  // the body, or the error's text
  };
  const Case cases[] = {
      {"503 six times", {busy, busy, busy, busy, busy, busy, {{"body", "late"}}}, 6, "compute: Received 503 `busy`"},
      {"503 twice, then 200", {busy, busy, {{"body", "third"}}}, 3, "third"},
      {"429, then 200", {{{"status", 429}}, {{"body", "ok"}}}, 2, "ok"},
      {"404", {{{"status", 404}}, {{"body", "never"}}}, 1, R"(metadata: HVRK metadata "p" not defined)"},
      {"403", {{{"status", 403}, {"body", "denied"}}, {{"body", "never"}}}, 1, "compute: Received 403 `denied`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve({{"p", c.replies}});
    // Built anew for each row, so the recorded ceilings belong to this read alone.
    RecordedDraws draws;
    auto got = WithClockDriven(clock_, [&] { return NewWithOptions()->GetWithContext(ctx_, "p"); });
    EXPECT_EQ(got.has_value() ? *got : got.error().message(), c.want);
    EXPECT_EQ(server_->Log().size(), c.requests);
    // With 3 requests the expected list is the first two ceilings, 100 and 200 ms; with 1 request
    // it is empty, showing that 403 and 404 never reach a pause.
    EXPECT_EQ(draws.ceilings(), std::vector<milliseconds>(kCeilings.begin(), kCeilings.begin() + (c.requests - 1)));
    if (!got && c.want.starts_with("compute:")) {
      const Error* detail = base::As<Error>(got.error());
      ASSERT_NE(detail, nullptr);
      // Only the rows "503 six times" and "403" expect a text starting with "compute:", so these
      // two codes cover the branch.
      EXPECT_EQ(detail->code, c.name == "403" ? 403 : 503);
    }
  }
}

TEST_F(MetadataTest, AContextEndedDuringAPauseReturnsItsError) {
  Serve({{"p", {{{"status", 500}}}}});
  auto [ctx, cancel] = base::WithCancel(ctx_);
  // The init capture copies ctx, because a structured binding could not be captured by name before
  // C++20.
  auto got = std::async(std::launch::async, [&, ctx = ctx] { return NewWithOptions()->GetWithContext(ctx, "p"); });
  // Blocks until the read sleeps in its first pause, so the cancel falls inside the pause and not
  // before the request. Nobody advances the clock, so only the cancellation can wake the read.
  clock_->AwaitWaiters(1);
  cancel();
  auto result = got.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(base::Is(result.error(), base::kErrCanceled)) << result.error().message();
  EXPECT_EQ(server_->Log().size(), 1u);
}

TEST_F(MetadataTest, TransportFailuresAreRetriedAndReturnedAsTheHTTPError) {
  // Nothing listens on this port, so an attempt fails while connecting and no HTTP status ever
  // exists.
  ScopedEnv env(std::string(kMetadataHostEnv).c_str(), "127.0.0.1:" + std::to_string(cloud::testing::ClosedPort()));
  RecordedDraws draws;
  auto got = WithClockDriven(clock_, [&] { return NewWithOptions()->GetWithContext(ctx_, "p"); });
  ASSERT_FALSE(got.has_value());
  // Even after the last attempt the caller can still find the HTTP layer's own error in the
  // result, and so tell a connection failure from a bad status.
  EXPECT_NE(base::As<platform::http::TransportError>(got.error()), nullptr) << got.error().message();
  // Refused connections are worth 5 more tries where the platform calls them connection errors
  // (POSIX); on Windows, where it never does, the first answer is final.
  EXPECT_EQ(draws.ceilings(),
            platform::http::IsConnectionError(got.error()) ? kCeilings : std::vector<milliseconds>{});
}

TEST_F(MetadataTest, ABodyCutShortIsReturnedWithoutRetry) {
  cloud::testing::LoopbackServer server;
  // The reply stops after 4 of its 10 bytes, so the read fails after the status has already been
  // received.
  server.Script({{.body = "0123456789", .mode = cloud::testing::Reply::Mode::kCut, .cut_at = 4}});
  ScopedEnv env(std::string(kMetadataHostEnv).c_str(), "127.0.0.1:" + std::to_string(server.port()));
  // No clock driver is used: a retry here would sleep on the fake clock for good, so returning at
  // all already shows that no pause was taken.
  auto got = NewWithOptions()->GetWithContext(ctx_, "p");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), base::kErrUnexpectedEOF)) << got.error().message();
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(MetadataTest, AnAnswerOverTheCapFailsAtOnceNamingThePath) {
  cloud::testing::LoopbackServer server;
  // The two replies sit on either side of the limit: 1048576 bytes must be accepted whole, and
  // 1048577 must be refused.
  server.Script({{.body = std::string(kMaxAnswerSize, 'a')}, {.body = std::string(kMaxAnswerSize + 1, 'a')}});
  ScopedEnv env(std::string(kMetadataHostEnv).c_str(), "127.0.0.1:" + std::to_string(server.port()));
  auto whole = NewWithOptions()->GetWithContext(ctx_, "instance/attributes/big");
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(whole->size(), kMaxAnswerSize);
  auto got = NewWithOptions()->GetWithContext(ctx_, "instance/attributes/big");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), R"(metadata: the answer for "instance/attributes/big" is larger than 1048576 bytes)");
  // One request per read: the oversized answer is not asked for again.
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(MetadataTest, AServerThatNeverAnswersIsNamedInTheError) {
  cloud::testing::SilentServer silent;
  ScopedEnv env(std::string(kMetadataHostEnv).c_str(), "127.0.0.1:" + std::to_string(silent.port()));
  internal::Hooks hooks = internal::PlatformHooks();
  // A draw of zero keeps the pauses from adding to the test's running time, which is real here.
  hooks.draw = [](std::int64_t) { return 0; };
  testing::ScopedHooks no_pauses(std::move(hooks));
  auto client = NewWithOptions(
      {.client = std::make_shared<const platform::http::Client>(std::make_shared<platform::http::Transport>(
                                                                    platform::http::TransportOptions{.proxy = nullptr}),
                                                                milliseconds(200))});
  // Uses a context without the fake clock, since the client's 200 ms limit has to run out in real
  // time. Six attempts take roughly 1.2 s.
  auto got = client->GetWithContext(base::Background(), "instance/hostname");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), base::kErrDeadlineExceeded)) << got.error().message();
  // rfind with start position 0 can match only at the beginning, so this checks that the message
  // starts with the given text; the deadline error's own wording may follow.
  EXPECT_EQ(got.error().message().rfind(R"(metadata: the metadata server did not answer "instance/hostname": )", 0), 0u)
      << got.error().message();
  // One connection per attempt shows that running out of the client's time counts as worth
  // retrying, up to the full six.
  EXPECT_EQ(silent.PeerPorts().size(), 6u);
}

// The space in the host makes the URL invalid. The failure must not be a TransportError, because
// the request never gets as far as the HTTP client.
TEST_F(MetadataTest, AHostThatMakesNoURLFailsBeforeAnyRequest) {
  ScopedEnv env(std::string(kMetadataHostEnv).c_str(), "bad host");
  auto got = NewWithOptions()->GetWithContext(ctx_, "p");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(base::As<platform::http::TransportError>(got.error()), nullptr) << got.error().message();
}

TEST_F(MetadataTest, Accessors) {
  using Render = std::function<std::string(const Client&, const base::ContextPtr&)>;
  // Wraps an accessor that returns a text, and `list` below one that returns several, into the
  // same Render type, so a single table can hold both kinds.
  auto text = [](auto get) -> Render {
    return [get](const Client& c, const base::ContextPtr& ctx) {
      auto r = get(c, ctx);
      return r ? *r : "error: " + r.error().message();
    };
  };
  auto list = [](auto get) -> Render {
    return [get](const Client& c, const base::ContextPtr& ctx) {
      auto r = get(c, ctx);
      if (!r) return "error: " + r.error().message();
      // Compact JSON keeps apart results that would look alike when joined: a list holding one
      // empty text is [""], an empty list is [].
      return nlohmann::json(*r).dump();
    };
  };
  struct Case {
    std::string path;
    std::string body;
    Render call;
    std::string want;
  };
  // The rows pair ordinary bodies with edge cases: a zone without any slash is returned whole, a
  // final newline adds no empty entry to a list, "\r\n" line ends leave no "\r" behind, and an
  // attribute's value keeps its white space. A tags body must be an array holding nothing but
  // texts, so a 7 in the array or an object is an error.
  const Case cases[] = {
      {"instance/zone", "projects/123/zones/us-east1-b\n", text([](auto& c, auto& x) { return c.ZoneWithContext(x); }),
       "us-east1-b"},
      {"instance/zone", " us-east1-b \n", text([](auto& c, auto& x) { return c.ZoneWithContext(x); }), "us-east1-b"},
      {"instance/attributes/", "a\n b \n", list([](auto& c, auto& x) { return c.InstanceAttributesWithContext(x); }),
       R"(["a","b"])"},
      {"instance/attributes/", "", list([](auto& c, auto& x) { return c.InstanceAttributesWithContext(x); }),
       R"([""])"},
      {"instance/service-accounts/default/scopes", "s1\r\ns2\n",
       list([](auto& c, auto& x) { return c.ScopesWithContext(x, ""); }), R"(["s1","s2"])"},
      {"instance/tags", R"(["web", "db"])", list([](auto& c, auto& x) { return c.InstanceTagsWithContext(x); }),
       R"(["web","db"])"},
      {"instance/tags", "web,db", list([](auto& c, auto& x) { return c.InstanceTagsWithContext(x); }), "error: "},
      {"instance/tags", R"(["web", 7])", list([](auto& c, auto& x) { return c.InstanceTagsWithContext(x); }),
       "error: "},
      {"instance/tags", R"({"web": 1})", list([](auto& c, auto& x) { return c.InstanceTagsWithContext(x); }),
       "error: "},
      {"instance/service-accounts/robot/email", " robot@p.invalid\n",
       text([](auto& c, auto& x) { return c.EmailWithContext(x, "robot"); }), "robot@p.invalid"},
      {"instance/network-interfaces/0/ip", "10.0.0.2\n",
       text([](auto& c, auto& x) { return c.InternalIPWithContext(x); }), "10.0.0.2"},
      {"instance/attributes/ssh-keys", " key \n",
       text([](auto& c, auto& x) { return c.InstanceAttributeValueWithContext(x, "ssh-keys"); }), " key \n"},
  };
  nlohmann::json script = nlohmann::json::object();
  // Replies for the same path queue up in table order, and the loop below calls in that order too.
  // The four "instance/tags" rows depend on this: running them in another order would give a row
  // its neighbour's body.
  for (const Case& c : cases) script[c.path].push_back({{"body", c.body}});
  Serve(script);
  ClientPtr client = NewWithOptions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    const std::string got = c.call(*client, ctx_);
    // A bare "error: " accepts any error, so the test does not depend on the JSON library's
    // wording.
    if (c.want == "error: ") {
      EXPECT_TRUE(got.starts_with("error: ")) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST_F(MetadataTest, TheProjectIDIsFetchedOncePerProcessAndAFailureIsNotKept) {
  // The 404 must not be remembered, " p1 \n" must be kept trimmed, and "p2" is there to show up if
  // any later call reads again.
  Serve({{"project/project-id", {{{"status", 404}}, {{"body", " p1 \n"}}, {{"body", "p2"}}}}});
  ClientPtr client = NewWithOptions();
  auto first = client->ProjectIDWithContext(ctx_);
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(IsNotDefined(first.error()));
  EXPECT_EQ(client->ProjectIDWithContext(ctx_).value_or("<error>"), "p1");
  // Every client and the package-level call share the kept value.
  ClientPtr other = NewWithOptions(Options{});
  EXPECT_EQ(other->ProjectIDWithContext(ctx_).value_or("<error>"), "p1");
  EXPECT_EQ(ProjectIDWithContext(ctx_).value_or("<error>"), "p1");
  // The failed read and the successful one; the three calls that follow the first success or share
  // it add nothing beyond those two.
  EXPECT_EQ(server_->Log().size(), 2u);
}

TEST_F(MetadataTest, ConcurrentFirstCallersShareOneRead) {
  // The 0.2 s delay holds the first read open so that the second caller can arrive while it is
  // under way. If that caller starts late it finds the kept value instead, and the count is still
  // one.
  Serve({{"instance/id", {{{"body", "42"}, {"delay", 0.2}}}}});
  ClientPtr client = NewWithOptions();
  auto a = std::async(std::launch::async, [&] { return client->InstanceIDWithContext(ctx_); });
  auto b = std::async(std::launch::async, [&] { return client->InstanceIDWithContext(ctx_); });
  EXPECT_EQ(a.get().value_or("<error>"), "42");
  EXPECT_EQ(b.get().value_or("<error>"), "42");
  EXPECT_EQ(server_->Log().size(), 1u);
}

TEST_F(MetadataTest, SubscribeAsksAgainWithTheSameETagAfterAFailedPoll) {
  const nlohmann::json failing = {{"status", 500}, {"body", "restarting"}};
  // The six failures use up one long poll with all its retries. Only a poll asked again after that
  // can reach "v2", and the closing 404 ends the subscription.
  Serve({{"instance/attributes/k",
          {{{"body", "v1"}, {"etag", "e/1 x"}}, failing, failing, failing, failing, failing, failing,
           {{"body", "v2"}, {"etag", "e2"}}, {{"status", 404}}}}});
  RecordedDraws draws;
  std::vector<std::pair<std::string, bool>> seen;
  base::Error err = WithClockDriven(clock_, [&] {
    return NewWithOptions()->SubscribeWithContext(ctx_, "instance/attributes/k",
                                                  [&](const base::ContextPtr&, const std::string& v, bool ok) {
                                                    // Runs on the worker thread without a lock; `seen`
                                                    // is read only after WithClockDriven has returned
                                                    // and that thread's work is done.
                                                    seen.emplace_back(v, ok);
                                                    return base::Error();
                                                  });
  });
  EXPECT_FALSE(err) << err.message();
  // The failed poll leaves no trace here: the callback hears of values and of the path's end, not
  // of errors in between. Its result for the last call, no error, is what the subscription
  // returns.
  const std::vector<std::pair<std::string, bool>> want = {{"v1", true}, {"v2", true}, {"", false}};
  EXPECT_EQ(seen, want);
  const std::string base = "/computeMetadata/v1/instance/attributes/k";
  // The ETag is escaped for a query string: "e/1 x" becomes "e%2F1+x", the slash as %2F and the
  // space as a plus sign.
  const std::string poll1 = base + "?wait_for_change=true&last_etag=e%2F1+x";
  std::vector<std::string> want_targets = {base};
  for (int i = 0; i < 7; ++i) want_targets.push_back(poll1);  // six tries, then again 5 s later
  // Once "v2" has been delivered, the next poll must carry that answer's ETag; sending the old one
  // again would ask about a change already seen.
  want_targets.push_back(base + "?wait_for_change=true&last_etag=e2");
  EXPECT_EQ(Targets(), want_targets);
}

TEST_F(MetadataTest, SubscribeAppendsItsQueryToTheOneGiven) {
  struct Case {
    std::string path;
    std::string poll;
  };
  const Case cases[] = {
      {"instance/tags", "instance/tags?wait_for_change=true&last_etag=t1"},
      {"instance/attributes/?recursive=true", "instance/attributes/?recursive=true&wait_for_change=true&last_etag=t1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The script is keyed by the path alone: "instance/attributes/?recursive=true" is looked up as
    // "instance/attributes/".
    const std::string key = c.path.substr(0, c.path.find('?'));
    Serve({{key, {{{"body", "x"}, {"etag", "t1"}}, {{"status", 404}}}}});
    int calls = 0;
    base::Error err = NewWithOptions()->Subscribe(c.path, [&](const std::string&, bool) {
      ++calls;
      return base::Error();
    });
    EXPECT_FALSE(err) << err.message();
    // One call delivers "x" and one reports the path's end after the poll's 404.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Targets(), (std::vector<std::string>{"/computeMetadata/v1/" + c.path, "/computeMetadata/v1/" + c.poll}));
  }
}

// The callback's error comes back unchanged, and the single logged request shows that no long poll
// follows it.
TEST_F(MetadataTest, SubscribeEndsWithTheCallbacksError) {
  Serve({{"p", {{{"body", "v1"}, {"etag", "a"}}}}});
  const base::Error stop("stop");
  base::Error err = NewWithOptions()->Subscribe("p", [&](const std::string&, bool) { return stop; });
  EXPECT_EQ(err, stop);
  EXPECT_EQ(server_->Log().size(), 1u);
}

TEST_F(MetadataTest, TheDebugLogOfATokenReadHoldsNoToken) {
  Serve({{"instance/service-accounts/default/token",
          {{{"body", R"({"access_token":"tok-SECRET-123","expires_in":3599,"token_type":"Bearer"})"}}}},
         {"project/project-id", {{{"body", "visible-project"}}}}});
  std::mutex mu;
  std::vector<std::string> lines;
  auto logger = std::make_shared<const internallog::Logger>(internallog::NewJSONHandler(
      [&](std::string_view line) {
        std::lock_guard<std::mutex> l(mu);
        lines.emplace_back(line);
      },
      internallog::Level::kDebug));
  // With share_default_clients set, the reads use the default HTTP clients and only the logger
  // differs.
  ClientPtr client = NewWithOptions(Options{.logger = logger, .share_default_clients = true});
  ASSERT_TRUE(client->GetWithContext(ctx_, "instance/service-accounts/default/token?scopes=a,b").has_value());
  ASSERT_TRUE(client->GetWithContext(ctx_, "project/project-id").has_value());

  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) EXPECT_EQ(line.find("tok-SECRET-123"), std::string::npos) << line;
  const auto request = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(request["message"], "metadata request");
  EXPECT_EQ(request["request"]["method"], "GET");
  EXPECT_EQ(request["request"]["url"], "http://127.0.0.1:" + std::to_string(server_->port()) +
                                           "/computeMetadata/v1/instance/service-accounts/default/token?scopes=a,b");
  EXPECT_EQ(request["request"]["headers"]["Metadata-Flavor"], "Halvane");
  const auto token_response = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(token_response["message"], "metadata response");
  EXPECT_EQ(token_response["response"]["status"], "200");
  // The field is left out altogether, not emptied or masked.
  EXPECT_FALSE(token_response["response"].contains("payload"));
  // The counterpart to the check above: an ordinary body is logged at this level, so the missing
  // payload is particular to the token read.
  EXPECT_EQ(nlohmann::json::parse(lines[3])["response"]["payload"], "visible-project");
}

// Compares pointers to show which HTTP clients are shared: no options give the same Client each
// time, a given client serves both reads and long polls, sharing overrides a given client, and
// empty options build two separate new ones.
TEST_F(MetadataTest, ClientsFromOptions) {
  Serve({{"p", {{{"body", "v"}}}}});
  const ClientPtr shared = NewWithOptions();
  EXPECT_EQ(NewWithOptions(), shared);
  auto own = std::make_shared<const platform::http::Client>(
      std::make_shared<platform::http::Transport>(platform::http::TransportOptions{.proxy = nullptr}));
  const ClientPtr given = NewWithOptions(Options{.client = own});
  EXPECT_EQ(given->hc(), own);
  EXPECT_EQ(given->sub_client(), own);
  const ClientPtr sharing = NewWithOptions(Options{.client = own, .share_default_clients = true});
  EXPECT_EQ(sharing->hc(), shared->hc());
  EXPECT_EQ(sharing->sub_client(), shared->sub_client());
  const ClientPtr fresh = NewWithOptions(Options{});
  EXPECT_NE(fresh->hc(), shared->hc());
  EXPECT_NE(fresh->hc(), fresh->sub_client());
  EXPECT_EQ(given->GetWithContext(ctx_, "p").value_or("<error>"), "v");
}

}  // namespace
}  // namespace cloud::auth::metadata
