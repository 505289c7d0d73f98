// The telemetry layers of the HTTP client against a real HTTP server on loopback, with the
// recording telemetry providers for spans and a JSON logger whose lines the test keeps.
#include "cloud/auth/httptransport/telemetry.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/eof.h"
#include "cloud/auth/httptransport/httptransport.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/telemetry/testing/recorder.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/hurm/telemetry.h"

namespace cloud::auth::httptransport {
namespace {

namespace phttp = platform::http;
namespace ptel = platform::telemetry;
namespace ilog = ::cloud::transport::hurm::internallog;
using ::cloud::testing::LoopbackServer;
using ::cloud::testing::Reply;
using ::cloud::transport::hurm::callctx::WithTelemetryContext;
using json = nlohmann::ordered_json;

constexpr TelemetrySwitches kAll{.metrics = true, .tracing = true, .logging = true};

// A debug-level JSON logger whose lines are kept.
class CapturedLog {
 public:
  // The handler keeps a pointer to this object, so a CapturedLog must outlive the loggers it hands
  // out. Loggers from repeated calls write to the same list.
  ilog::LoggerPtr logger() {
    return std::make_shared<ilog::Logger>(ilog::NewJSONHandler(
        [this](std::string_view line) {
          std::lock_guard<std::mutex> lock(mu_);
          lines_.push_back(json::parse(line));
        },
        ilog::Level::kDebug));
  }
  // Returns a copy taken under the lock, so a test can look through it while another thread may
  // still be logging.
  std::vector<json> Entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<json> lines_;
};

// The attribute names of a log entry after its timestamp, severity and message.
std::vector<std::string> AttrNames(const json& entry) {
  // Relies on ordered_json, which keeps keys in the order they were written; a plain json object
  // would sort them and hide a change of order.
  std::vector<std::string> names;
  for (const auto& [k, v] : entry.items()) {
    if (k != "timestamp" && k != "severity" && k != "message") names.push_back(k);
  }
  return names;
}

std::string ReadToEnd(phttp::Body& body) {
  // A failed read is recorded with EXPECT rather than ASSERT, because ASSERT cannot be used in a
  // function that returns a value. The caller then gets an empty string.
  auto all = phttp::ReadAll(body);
  EXPECT_TRUE(all.has_value());
  return all ? *all : "";
}

// GoogleTest builds a new fixture for each test, so the spans, log lines and server script start
// out empty. Clients are made inside the test bodies and go away before these members do.
class HTTPTelemetryTest : public ::testing::Test {
 protected:
  // A client of the telemetry layers over a plain transport, with `sw`.
  std::shared_ptr<phttp::Client> Client(TelemetrySwitches sw, std::map<std::string, std::string> static_attrs = {}) {
    Options o;
    o.Logger = log_.logger();
    // InternalOptions stays unset without static attributes, so the tests cover clients with and
    // without it.
    if (!static_attrs.empty()) o.InternalOptions = InternalOptions{.TelemetryAttributes = std::move(static_attrs)};
    // The switches are passed in directly, so these tests do not depend on the features set in the
    // environment.
    return std::make_shared<phttp::Client>(addOpenTelemetryTransport(std::make_shared<phttp::Transport>(), o, sw));
  }

  ptel::testing::ScopedRecorder recorder_;
  CapturedLog log_;
  LoopbackServer server_;
};

// A 200-byte error reply with a message and no ErrorInfo detail.
std::string NotFoundBody() {
  std::string body = R"({"error": {"code": 404, "message": "No such bucket: b", "errors": [{"reason": "notFound"}]}, "pad": ")";
  // Pads to exactly 200 bytes: the 2 taken off leave room for the closing quote and brace. That is
  // far below the 8192 limit, so the body is wrapped for a later report.
  body += std::string(200 - body.size() - 2, 'x') + "\"}";
  return body;
}

// Follows one failed call through the layers: nothing is reported when the response arrives,
// reading to the end makes the report, and the Close after it adds none.
TEST_F(HTTPTelemetryTest, SmallErrorBodyIsReportedOnceWithTheAPIMessage) {
  const std::string body = NotFoundBody();
  ASSERT_EQ(body.size(), 200u);
  server_.Script({{.status = 404, .headers = {{"Content-Type", "application/json"}}, .body = body}});
  // The name "other" is not one of the static attribute keys, so it must reach neither the log
  // entry nor the span.
  auto client = Client(kAll, {{"hwnx.client.service", "storage"}, {"url.domain", "apis.example.test"}, {"other", "x"}});

  auto data = std::make_shared<transport::hurm::TransportTelemetryData>();
  base::ContextPtr ctx = transport::hurm::InjectTransportTelemetry(base::Background(), data);
  // Context values are text; the resend count "2" must come out as the number 2 in the log and on
  // the span.
  ctx = WithTelemetryContext(ctx, {"resource_name", "//storage/b", "resend_count", "2", "url_template", "/b/{bucket}",
                                   "rpc_method", "storage.buckets.get"});
  auto resp = client->Get(ctx, server_.URL("/b/b"));
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_TRUE(log_.Entries().empty()) << "reported before the body was read";
  EXPECT_FALSE(recorder_->Spans().at(0).ended) << "the span ended before the body was read";

  EXPECT_EQ(ReadToEnd(*resp->body), body);
  (void)resp->body->Close();
  const auto entries = log_.Entries();
  // Both the end of the data and the Close could report, so a count of one shows that the second
  // found the report already made.
  ASSERT_EQ(entries.size(), 1u);
  const json& e = entries[0];
  EXPECT_EQ(e["severity"], "DEBUG");
  // This text exists only in the JSON body, so it proves that the kept bytes were decoded; the
  // status line would have given "404 Not Found".
  EXPECT_EQ(e["message"], "No such bucket: b");
  // The body has no detail that names a more specific error, so the status stands in as the type.
  EXPECT_EQ(e["error.type"], "404");
  EXPECT_EQ(e["http.response.status_code"], 404);
  EXPECT_EQ(e["http.request.resend_count"], 2);
  EXPECT_EQ(e["http.request.method"], "GET");
  EXPECT_EQ(e["rpc.response.status_code"], "UNKNOWN");
  // Checks the order as well as the names: the static attributes attached to the logger come
  // first, then those of logAndSpanError in the order it adds them. There are no error domain or
  // metadata names, since the body carries none.
  EXPECT_EQ(AttrNames(e), (std::vector<std::string>{
                              "hwnx.client.service", "url.domain", "rpc.system.name", "http.response.status_code",
                              "http.request.resend_count", "url.template", "http.request.method", "rpc.method",
                              "hwnx.resource.destination.id", "error.type", "rpc.response.status_code"}));

  EXPECT_EQ(data->ServerAddress(), "127.0.0.1");
  // The URL names its port, so the scheme's default is not used.
  EXPECT_EQ(data->ServerPort(), server_.port());
  // The status is recorded for error answers too, not just for successes.
  EXPECT_EQ(data->HTTPStatusCode(), 404);

  const auto spans = recorder_->Spans();
  ASSERT_EQ(spans.size(), 1u);
  // Made from the method and the template, not from the actual path "/b/b", so calls on different
  // buckets share one name.
  EXPECT_EQ(spans[0].name, "GET /b/{bucket}");
  EXPECT_EQ(spans[0].Find("hwnx.client.service"), ptel::AttributeValue(std::string("storage")));
  EXPECT_FALSE(spans[0].Find("other").has_value());
  EXPECT_EQ(spans[0].Find("rpc.system.name"), ptel::AttributeValue(std::string("http")));
  EXPECT_EQ(spans[0].Find("hwnx.resource.destination.id"), ptel::AttributeValue(std::string("//storage/b")));
  // The attribute must be a 64-bit integer; the text "2" would not compare equal.
  EXPECT_EQ(spans[0].Find("http.request.resend_count"), ptel::AttributeValue(std::int64_t{2}));
  // The span lasts until the body is closed, so the decoded error reaches it.
  EXPECT_EQ(spans[0].Find("error.type"), ptel::AttributeValue(std::string("404")));
  EXPECT_EQ(spans[0].Find("status.message"), ptel::AttributeValue(std::string("No such bucket: b")));
  EXPECT_TRUE(spans[0].ended);
}

// Covers two ways in which the body cannot supply the message: it is too large to keep, or the
// caller never reads it. The blocks share one client and one log, so the second counts on from the
// first.
TEST_F(HTTPTelemetryTest, ErrorsReportedFromTheStatusLine) {
  auto client = Client(kAll);
  {
    SCOPED_TRACE("a declared length above the limit is reported at once, the body left alone");
    // 100000 declared bytes exceed the 8192 limit, so no wrapper is put around the body.
    const std::string big(100000, 'z');
    server_.Script({{.status = 503, .body = big}});
    auto resp = client->Get(base::Background(), server_.URL("/x"));
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    auto entries = log_.Entries();
    // The entry is there before any of the body has been read.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["message"], "503 Service Unavailable");
    EXPECT_EQ(entries[0]["error.type"], "503");
    EXPECT_EQ(ReadToEnd(*resp->body), big);
    (void)resp->body->Close();
    // Reading and closing an unwrapped body must not add a second report.
    EXPECT_EQ(log_.Entries().size(), 1u);
    const auto span = recorder_->Spans().back();
    EXPECT_EQ(span.Find("http.response.status_code"), ptel::AttributeValue(std::int64_t{503}));
    EXPECT_EQ(span.Find("error.type"), ptel::AttributeValue(std::string("503")));
    EXPECT_EQ(span.Find("status.message"), ptel::AttributeValue(std::string("503 Service Unavailable")));
    // The server did answer, so this is not a transport error and no exception type is given.
    EXPECT_FALSE(span.Find("exception.type").has_value());
  }
  {
    SCOPED_TRACE("a small body closed unread");
    server_.Script({{.status = 404, .body = NotFoundBody()}});
    auto resp = client->Get(base::Background(), server_.URL("/x"));
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    // Still just the entry of the first block: the new response has arrived, but its body has been
    // neither read nor closed.
    EXPECT_EQ(log_.Entries().size(), 1u);
    (void)resp->body->Close();
    (void)resp->body->Close();
    auto entries = log_.Entries();
    // Two closes add one entry, because the second finds the report already made.
    ASSERT_EQ(entries.size(), 2u);
    // The body does hold a message, but none of it was read, so nothing was kept and the status
    // line is used.
    EXPECT_EQ(entries[1]["message"], "404 Not Found");
    EXPECT_EQ(entries[1]["error.type"], "404");
  }
}

TEST_F(HTTPTelemetryTest, TransportErrorNamesItsKindOnTheSpan) {
  std::string refused;
  {
    // The server lives just long enough to give a URL. Once the block ends nothing listens on its
    // port, so the call fails without a response.
    LoopbackServer gone;
    refused = gone.URL("/x");
  }
  auto client = Client(kAll);
  auto resp = client->Get(base::Background(), refused);
  ASSERT_FALSE(resp.has_value());
  const auto span = recorder_->Spans().back();
  // With no answer there is no status to replace the error type, so error.type and exception.type
  // both name the kind of the transport error.
  EXPECT_EQ(span.Find("exception.type"), ptel::AttributeValue(std::string("*url.Error")));
  EXPECT_EQ(span.Find("error.type"), ptel::AttributeValue(std::string("*url.Error")));
  EXPECT_EQ(span.Find("status.message"), ptel::AttributeValue(resp.error().message()));
  // The attribute must be absent rather than 0, which is the status logAndSpanError assumes when
  // there is no response.
  EXPECT_FALSE(span.Find("http.response.status_code").has_value());
  const auto entries = log_.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["message"], resp.error().message());
  EXPECT_FALSE(entries[0].contains("http.response.status_code"));
  EXPECT_EQ(entries[0]["rpc.response.status_code"], "UNKNOWN");
}

// Below 400 the body is not wrapped, so reading and closing it has nothing to trigger; the span's
// status is set as soon as the answer is in.
TEST_F(HTTPTelemetryTest, SuccessGetsOnlyTheStatusAndNoReport) {
  server_.Script({{.body = "ok"}});
  auto client = Client(kAll);
  auto resp = client->Get(base::Background(), server_.URL("/x"));
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ(ReadToEnd(*resp->body), "ok");
  (void)resp->body->Close();
  EXPECT_TRUE(log_.Entries().empty());
  EXPECT_EQ(recorder_->Spans().back().Find("http.response.status_code"), ptel::AttributeValue(std::int64_t{200}));
}

// Which parts each switch turns on; the spans come from the platform wrapper in every case.
TEST_F(HTTPTelemetryTest, Switches) {
  struct Case {
    const char* name;
    TelemetrySwitches sw;
    bool disable;
    bool want_span, want_api_attrs, want_log, want_metrics;
  };
  // With the switches off a span is still expected, as the platform wrapper is added regardless;
  // only DisableTelemetry removes it. The last case turns the switches on as well, to show that
  // DisableTelemetry wins.
  for (const Case& c : std::vector<Case>{
           {"every switch off", {}, false, true, false, false, false},
           {"metrics only", {.metrics = true}, false, true, false, false, true},
           {"tracing only", {.tracing = true}, false, true, true, false, false},
           {"logging only", {.logging = true}, false, true, false, true, false},
           {"telemetry disabled", kAll, true, false, false, false, false},
       }) {
    SCOPED_TRACE(c.name);
    // Each case has its own recorder and log, so the counts below do not include earlier cases.
    ptel::testing::ScopedRecorder recorder;
    CapturedLog log;
    server_.Script({{.status = 500, .body = "boom"}});
    Options o;
    o.Logger = log.logger();
    o.DisableTelemetry = c.disable;
    o.InternalOptions = InternalOptions{.TelemetryAttributes = {{"hwnx.client.service", "storage"}}};
    phttp::Client client(addOpenTelemetryTransport(std::make_shared<phttp::Transport>(), o, c.sw));
    // The record is put in the context in each case; without the metrics switch it must stay
    // untouched, with a status of 0.
    auto data = std::make_shared<transport::hurm::TransportTelemetryData>();
    auto resp = client.Get(
        WithTelemetryContext(transport::hurm::InjectTransportTelemetry(base::Background(), data), {"url_template", "/t"}),
        server_.URL("/x"));
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    (void)ReadToEnd(*resp->body);
    (void)resp->body->Close();

    const auto spans = recorder->Spans();
    ASSERT_EQ(spans.size(), c.want_span ? 1u : 0u);
    if (c.want_span) {
      // The four keys come from different places: the wrapper's start attributes, the request
      // attributes set before sending (two of them) and the failure report. The tracing switch
      // must turn them on and off together.
      for (const char* key : {"hwnx.client.service", "rpc.system.name", "url.template", "error.type"}) {
        EXPECT_EQ(spans[0].Find(key).has_value(), c.want_api_attrs) << key;
      }
    }
    EXPECT_EQ(log.Entries().size(), c.want_log ? 1u : 0u);
    EXPECT_EQ(data->HTTPStatusCode(), c.want_metrics ? 500 : 0);
  }
}

// The server's address and port for the metrics come from the URL, the port from the scheme
// when the URL has none.
TEST(HTTPTelemetryServer, AddressAndPortFromTheURL) {
  // Answers without a network, so the URLs can name hosts that do not exist and use the default
  // ports.
  auto ok = std::make_shared<phttp::RoundTripperFunc>([](const phttp::Request&) -> base::Result<phttp::Response> {
    phttp::Response r;
    r.status_code = 200;
    r.status = "200 OK";
    r.body = std::make_unique<phttp::StringBody>("");
    return r;
  });
  struct Case {
    const char* url;
    std::string host;
    std::int64_t port;
  };
  // The third case shows that a port in the URL wins over the default of 443, and that an IPv6
  // host is recorded without its brackets.
  for (const Case& c : std::vector<Case>{
           {"https://storage.example.test/b", "storage.example.test", 443},
           {"http://storage.example.test/b", "storage.example.test", 80},
           {"https://[::1]:8443/b", "::1", 8443},
       }) {
    SCOPED_TRACE(c.url);
    Options o;
    // With neither tracing nor logging on, the layer returns the answer straight after filling in
    // the record.
    phttp::Client client(addOpenTelemetryTransport(ok, o, {.metrics = true}));
    auto data = std::make_shared<transport::hurm::TransportTelemetryData>();
    auto resp = client.Get(transport::hurm::InjectTransportTelemetry(base::Background(), data), c.url);
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    EXPECT_EQ(data->ServerAddress(), c.host);
    EXPECT_EQ(data->ServerPort(), c.port);
    EXPECT_EQ(data->HTTPStatusCode(), 200);
  }
}

// A body of undeclared length is reported when the first 8192 bytes have been read, from those
// bytes only; the caller still reads all of it.
TEST(HTTPTelemetryBody, ReportAtTheSizeLimit) {
  // The message alone is 10000 characters, so a cut at 8192 bytes falls inside it and leaves JSON
  // with an open string.
  const std::string body = R"({"error": {"code": 400, "message": ")" + std::string(10000, 'm') + "\"}}";
  auto base = std::make_shared<phttp::RoundTripperFunc>([&](const phttp::Request&) -> base::Result<phttp::Response> {
    phttp::Response r;
    r.status_code = 400;
    r.status = "400 Bad Request";
    // An unknown length passes the size check, so the body is wrapped although it is in fact
    // longer than the limit.
    r.content_length = -1;
    r.body = std::make_unique<phttp::StringBody>(body);
    return r;
  });
  CapturedLog log;
  Options o;
  o.Logger = log.logger();
  phttp::Client client(addOpenTelemetryTransport(base, o, {.logging = true}));
  auto resp = client.Get(base::Background(), "https://storage.example.test/b");
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  std::string got(8192, '\0');
  std::size_t n = 0;
  // Loops because a Read may return fewer bytes than asked for. It stops at exactly 8192, short of
  // the end of the data, so the size limit is the one thing that can have caused the report.
  while (n < 8192) {
    auto r = resp->body->Read({reinterpret_cast<std::uint8_t*>(got.data()) + n, 8192 - n});
    ASSERT_TRUE(r.has_value());
    n += *r;
  }
  // The truncated reply does not decode, so the status line stands in for the message.
  auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["message"], "400 Bad Request");
  // The bytes kept for the report are a copy: the part read before it and the rest after it make
  // up the whole body.
  EXPECT_EQ(got + ReadToEnd(*resp->body), body);
  (void)resp->body->Close();
  // Reaching the real end of the data and closing must not report again.
  EXPECT_EQ(log.Entries().size(), 1u);
}

// A Close from another thread while the caller may be waiting in Read for the rest of a stalled
// body: whichever comes first, one report.
TEST_F(HTTPTelemetryTest, CloseDuringAStalledReadReportsOnce) {
  // The reply stalls long before its 200 bytes are through, so the reader can reach neither the
  // end of the data nor the size limit. That leaves the report to Close.
  server_.Script({{.status = 404, .body = NotFoundBody(), .mode = Reply::Mode::kStall, .cut_at = 20}});
  auto client = Client({.logging = true});
  auto resp = client->Get(base::Background(), server_.URL("/x"));
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  // The read has to fail, since the rest of the body never comes. Such a failure is not the end of
  // the data, so Read itself makes no report.
  std::thread reader([&] { EXPECT_FALSE(phttp::ReadAll(*resp->body).has_value()); });
  (void)resp->body->Close();
  // Joined before the server is released, so it must be the Close that ends the read; if Close did
  // not wake the reader, the test would hang here.
  reader.join();
  server_.Release();
  const auto entries = log_.Entries();
  ASSERT_EQ(entries.size(), 1u);
  // Holds for either order of the threads: with no bytes kept the status line is used directly,
  // and with a few kept the cut-off JSON does not decode and leads to the same text.
  EXPECT_EQ(entries[0]["message"], "404 Not Found");
}

// Through NewClient with the process's switches (all off in this test binary): the layers are in
// the chain, so each request still gets the wrapper's client span, but nothing of the API's.
TEST_F(HTTPTelemetryTest, NewClientWithSwitchesOff) {
  const TelemetrySwitches sw = TelemetrySwitches::FromFeatures();
  // NewClient takes the switches from the features, so the expectations below hold only in a run
  // where the three are off.
  if (sw.metrics || sw.tracing || sw.logging) GTEST_SKIP() << "a telemetry feature is switched on in the environment";
  server_.Script({{.status = 404, .body = NotFoundBody()}});
  Options o;
  o.BaseTransport = std::make_shared<phttp::Transport>();
  // The test is about the telemetry layers, so the client is built without needing any
  // credentials.
  o.DisableAuthentication = true;
  o.Logger = log_.logger();
  auto client = NewClient(base::Background(), &o);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  auto resp = (*client)->Get(WithTelemetryContext(base::Background(), {"url_template", "/t"}), server_.URL("/x"));
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  (void)ReadToEnd(*resp->body);
  (void)resp->body->Close();
  const auto spans = recorder_->Spans();
  ASSERT_EQ(spans.size(), 1u);
  // This attribute is set on each traced request before sending, so its absence shows that the
  // attribute layer was not at work.
  EXPECT_FALSE(spans[0].Find("rpc.system.name").has_value());
  EXPECT_FALSE(spans[0].Find("error.type").has_value());
  // A logger was given, but with LOGGING off it must not be used, even for a failed call.
  EXPECT_TRUE(log_.Entries().empty());
}

// Through NewClient with the switches the environment turns on (a run of its own, see
// CMakeLists.txt): the layers sit below the key layer, so the span sees the key only masked.
TEST_F(HTTPTelemetryTest, FeaturesOnThroughNewClient) {
  const TelemetrySwitches sw = TelemetrySwitches::FromFeatures();
  // Needs the three features together, because the checks below cover the log entry, the span and
  // the metrics record of one call.
  if (!(sw.metrics && sw.tracing && sw.logging)) GTEST_SKIP() << "runs with every telemetry feature switched on";
  server_.Script({{.status = 404, .body = NotFoundBody()}});
  Options o;
  o.BaseTransport = std::make_shared<phttp::Transport>();
  o.APIKey = "the-api-key";
  o.Logger = log_.logger();
  o.InternalOptions = InternalOptions{.TelemetryAttributes = {{"hwnx.client.service", "storage"}}};
  auto client = NewClient(base::Background(), &o);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  auto data = std::make_shared<transport::hurm::TransportTelemetryData>();
  auto resp = (*client)->Get(transport::hurm::InjectTransportTelemetry(base::Background(), data), server_.URL("/b"));
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  (void)ReadToEnd(*resp->body);
  (void)resp->body->Close();

  // The server must get the real key; masking it for telemetry may not change the request that is
  // sent.
  EXPECT_EQ(server_.Requests().at(0).target, "/b?key=the-api-key");
  const auto entries = log_.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["message"], "No such bucket: b");
  EXPECT_EQ(entries[0]["hwnx.client.service"], "storage");
  // Searches the whole entry as text, so the key is found whichever attribute or message it might
  // turn up in.
  EXPECT_EQ(entries[0].dump().find("the-api-key"), std::string::npos) << entries[0].dump();
  const auto spans = recorder_->Spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].Find("hwnx.client.service"), ptel::AttributeValue(std::string("storage")));
  EXPECT_EQ(spans[0].Find("error.type"), ptel::AttributeValue(std::string("404")));
  const auto url = spans[0].Find("url.full");
  // Without this check a span that lacks the URL would pass the next one without proving anything
  // about masking.
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(std::get<std::string>(*url).find("the-api-key"), std::string::npos) << std::get<std::string>(*url);
  EXPECT_EQ(data->HTTPStatusCode(), 404);
}

}  // namespace
}  // namespace cloud::auth::httptransport
