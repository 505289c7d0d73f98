// The telemetry options of a connection against a real gRPC server, once per set of feature
// switches: the switches are read once per process, so CMake runs this executable once per
// environment, each with the suites that match it (see CMakeLists.txt).
#include <google/protobuf/empty.pb.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "cloud/auth/grpctransport/grpctransport.h"
#include "cloud/auth/grpctransport/pool.h"
#include "cloud/auth/grpctransport/telemetry.h"
#include "cloud/platform/telemetry/grpc_client.h"
#include "cloud/platform/telemetry/testing/recorder.h"
#include "cloud/testing/grpc_peer.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/hurm/features.h"
#include "cloud/transport/hurm/internallog/internallog.h"
#include "cloud/transport/hurm/internallog/testing/capture.h"
#include "cloud/transport/hurm/telemetry.h"

namespace cloud::auth::grpctransport {
namespace {

namespace telemetry = platform::telemetry;
namespace hurm = transport::hurm;
namespace internallog = transport::hurm::internallog;
using internallog::testing::CapturedLog;

// The entries `log` holds, parsed.
std::vector<nlohmann::ordered_json> Entries(const CapturedLog& log) {
  // Parsed into ordered_json so that the fields keep the order in which they were written, which
  // the key comparisons below depend on.
  std::vector<nlohmann::ordered_json> out;
  for (const auto& l : log.Lines()) out.push_back(nlohmann::ordered_json::parse(l));
  return out;
}

std::vector<std::string> Keys(const nlohmann::ordered_json& entry) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : entry.items()) {
    // These three fields belong to the record itself. Dropping them leaves just the attributes,
    // still in written order.
    if (k != "timestamp" && k != "severity" && k != "message") keys.push_back(k);
  }
  return keys;
}

// Shared fixture: a fresh server for each test, plus helpers to dial it and make calls with a
// chosen context. The suites below are aliases of this one class; their differing names let a run
// select the tests that fit its switches.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = cloud::testing::GRPCPeer::Start({});
    // A fatal assertion, since dereferencing a failed result on the next line would be invalid.
    ASSERT_TRUE(started.has_value()) << started.error().message();
    server_ = *std::move(started);
    endpoint_ = "dns:///" + server_->address();
  }

  // A channel with the telemetry options for `o`, as a dial makes it.
  std::shared_ptr<::grpc::Channel> Dial(const Options& o, const std::string& endpoint) {
    transport::internal::DialConfig config;
    // The channel connects to the test server whatever `endpoint` says. The endpoint feeds the
    // telemetry options alone, so a test can pass a host name that need not resolve.
    config.target = server_->address();
    config.credentials = ::grpc::InsecureChannelCredentials();
    // The options start from an empty list and are applied in order, so the channel has no
    // interceptors besides those under test.
    for (const auto& opt : addOpenTelemetryStatsHandler({}, o, endpoint)) opt(config);
    return transport::internal::NewChannel(config);
  }
  std::shared_ptr<::grpc::Channel> Dial(const Options& o) { return Dial(o, endpoint_); }

  // One unary call of `method` in `ctx`, with a TransportTelemetryData when `data` is given.
  static ::grpc::Status Call(const std::shared_ptr<::grpc::Channel>& channel, const std::string& method,
                             base::ContextPtr ctx, std::shared_ptr<hurm::TransportTelemetryData> data = nullptr) {
    // The record has to be in the context before the binding below, because the interceptors see
    // the context that was bound.
    if (data != nullptr) ctx = hurm::InjectTransportTelemetry(std::move(ctx), std::move(data));
    ::grpc::ClientContext call;
    // Declared after `call`, so it is destroyed first, and it stays in scope until the unary call
    // has returned.
    telemetry::CallContextBinding bound(call, ctx);
    return cloud::testing::CallUnary(channel, method, call);
  }

  static base::ContextPtr CallCtx() {
    // The list alternates keys and values. The resend count is text here and turns into the
    // integer 3 when it reaches a span.
    return hurm::callctx::WithTelemetryContext(
        base::Background(), {"resource_name", "buckets/b1", "resend_count", "3", "rpc_method", "storage.GetObject"});
  }

  static Options WithAttributes(std::shared_ptr<const internallog::Logger> logger) {
    // The attributes are deliberately out of the reporting order and include an unlisted key.
    // Tests can thus see both the sorting and the filtering done by addOpenTelemetryStatsHandler:
    // service first, then domain, and no "unlisted".
    Options o;
    o.Logger = std::move(logger);
    o.InternalOptions.emplace();
    o.InternalOptions->TelemetryAttributes = {
        {"url.domain", "storage.example"}, {"hwnx.client.service", "storage"}, {"unlisted", "x"}};
    return o;
  }

  std::unique_ptr<cloud::testing::GRPCPeer> server_;
  std::string endpoint_;
};

// The attributes that the platform handler does not set itself.
std::vector<std::string> AddedKeys(const telemetry::testing::SpanRecord& span) {
  // "rpc.system" is set by the platform handler on its own. Without it, an empty result means that
  // otelHandler added nothing to the span.
  std::vector<std::string> keys;
  for (const auto& a : span.attributes) {
    if (a.key != "rpc.system") keys.push_back(a.key);
  }
  return keys;
}

// --- every switch off ---------------------------------------------------------------------

using TelemetryOff = Connection;

// Supplies everything the optional features could use, namely attributes, a logger, a telemetry
// record and call metadata, and checks that none of it shows up while the switches are off.
TEST_F(TelemetryOff, PlainHandlerOnly) {
  // Guards against running the suite in the wrong environment, where the checks below would fail
  // for misleading reasons.
  ASSERT_FALSE(hurm::IsFeatureEnabled("METRICS") || hurm::IsFeatureEnabled("TRACING") ||
               hurm::IsFeatureEnabled("LOGGING"));
  telemetry::testing::ScopedRecorder recorder;
  CapturedLog log;
  auto channel = Dial(WithAttributes(log.logger));
  auto data = std::make_shared<hurm::TransportTelemetryData>();
  ASSERT_TRUE(Call(channel, "/test.Svc/Ok", CallCtx(), data).ok());
  EXPECT_EQ(Call(channel, "/test.Svc/NotFound", CallCtx()).error_code(), ::grpc::StatusCode::NOT_FOUND);

  auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 2u);
  // Both the successful and the failed call must have a finished span with no API attributes.
  for (const auto& span : spans) {
    EXPECT_TRUE(span.ended);
    EXPECT_EQ(AddedKeys(span), std::vector<std::string>{}) << span.name;
  }
  // The error status on the span comes from the platform handler, so it is present even without
  // otelHandler.
  EXPECT_EQ(spans[1].status, telemetry::StatusCode::kError);
  // The record was injected but stays empty, which shows that the METRICS interceptor was not
  // installed.
  EXPECT_EQ(data->ServerAddress(), "");
  EXPECT_TRUE(Entries(log).empty());
}

// Checks the early return in two ways: the option list keeps its size, and a real call leaves no
// span.
TEST_F(TelemetryOff, DisableTelemetryAddsNothing) {
  telemetry::testing::ScopedRecorder recorder;
  Options o;
  o.DisableTelemetry = true;
  // This option is counted but not applied; it stands for options the caller already had.
  transport::internal::GRPCDialOption mine = [](transport::internal::DialConfig& c) { c.target = "kept"; };
  auto opts = addOpenTelemetryStatsHandler({mine}, o, endpoint_);
  ASSERT_EQ(opts.size(), 1u);
  // Dial passes an empty list, so this channel is built with no telemetry options at all.
  auto channel = Dial(o);
  ASSERT_TRUE(Call(channel, "/test.Svc/Ok", CallCtx()).ok());
  EXPECT_TRUE(recorder->Spans().empty());
}

// --- METRICS only -------------------------------------------------------------------------

using TelemetryMetrics = Connection;

// The METRICS interceptor and the unwrapped platform handler work side by side: the records
// receive host and port, while spans and log stay free of API data.
TEST_F(TelemetryMetrics, InterceptorFillsTheRecordAndTheHandlerStaysPlain) {
  ASSERT_TRUE(hurm::IsFeatureEnabled("METRICS"));
  ASSERT_FALSE(hurm::IsFeatureEnabled("TRACING") || hurm::IsFeatureEnabled("LOGGING"));
  telemetry::testing::ScopedRecorder recorder;
  CapturedLog log;
  auto channel = Dial(WithAttributes(log.logger));
  auto data = std::make_shared<hurm::TransportTelemetryData>();
  ASSERT_TRUE(Call(channel, "/test.Svc/Ok", CallCtx(), data).ok());
  EXPECT_EQ(data->ServerAddress(), "127.0.0.1");
  EXPECT_EQ(data->ServerPort(), server_->port());
  auto failed = std::make_shared<hurm::TransportTelemetryData>();
  // Address data is written before the request is sent, so a call that later fails has it too.
  EXPECT_EQ(Call(channel, "/test.Svc/NotFound", CallCtx(), failed).error_code(), ::grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(failed->ServerAddress(), "127.0.0.1");
  // A call without a record goes through as well.
  EXPECT_TRUE(Call(channel, "/test.Svc/Ok", CallCtx()).ok());

  auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 3u);
  // All three calls are covered here, including the one without a record.
  for (const auto& span : spans) EXPECT_EQ(AddedKeys(span), std::vector<std::string>{}) << span.name;
  EXPECT_TRUE(Entries(log).empty());
}

// Uses an endpoint without a port to show that the interceptor leaves the record's port alone
// instead of writing 0.
TEST_F(TelemetryMetrics, EndpointWithoutPortRecordsTheHostOnly) {
  auto channel = Dial(Options{}, "dns:///storage.example");
  auto data = std::make_shared<hurm::TransportTelemetryData>();
  // A value set beforehand makes an overwrite visible; starting from an unset port, a written 0
  // could go unnoticed.
  data->SetServerPort(7);
  ASSERT_TRUE(Call(channel, "/test.Svc/Ok", base::Background(), data).ok());
  EXPECT_EQ(data->ServerAddress(), "storage.example");
  EXPECT_EQ(data->ServerPort(), 7);
}

// --- METRICS, TRACING and LOGGING -----------------------------------------------------------

using TelemetryAll = Connection;

// Follows a successful call through both halves of otelHandler: TagRPC adds the request
// attributes, and HandleRPC adds the final status.
TEST_F(TelemetryAll, SuccessfulCallSpanCarriesTheAPIAttributesAndOK) {
  ASSERT_TRUE(hurm::IsFeatureEnabled("TRACING") && hurm::IsFeatureEnabled("LOGGING"));
  telemetry::testing::ScopedRecorder recorder;
  CapturedLog log;
  auto channel = Dial(WithAttributes(log.logger));
  auto data = std::make_shared<hurm::TransportTelemetryData>();
  ASSERT_TRUE(Call(channel, "/test.Svc/Ok", CallCtx(), data).ok());
  EXPECT_EQ(data->ServerPort(), server_->port());

  auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 1u);
  // The attributes checked next were added before the platform handler ended the span.
  EXPECT_TRUE(spans[0].ended);
  // The order reflects the call path: static attributes in their fixed order, then resource and
  // resend count from TagRPC, then the status at the end of the call.
  EXPECT_EQ(AddedKeys(spans[0]), (std::vector<std::string>{"hwnx.client.service", "url.domain",
                                                           "hwnx.resource.destination.id", "hwnx.grpc.resend_count",
                                                           "rpc.response.status_code"}));
  EXPECT_EQ(spans[0].Find("hwnx.client.service"), telemetry::AttributeValue(std::string("storage")));
  EXPECT_EQ(spans[0].Find("hwnx.resource.destination.id"), telemetry::AttributeValue(std::string("buckets/b1")));
  // Compared as a 64-bit integer, since the text "3" from the context is parsed before it is
  // attached.
  EXPECT_EQ(spans[0].Find("hwnx.grpc.resend_count"), telemetry::AttributeValue(std::int64_t{3}));
  EXPECT_EQ(spans[0].Find("rpc.response.status_code"), telemetry::AttributeValue(std::string("OK")));
  // The logger accepts debug entries, so an empty log means that success is not logged, not that
  // it was filtered out.
  EXPECT_TRUE(Entries(log).empty());
}

// One failed call must show up in both outputs with the same type, status and message, while the
// caller still receives the server's original status.
TEST_F(TelemetryAll, NotFoundIsReportedOnTheSpanAndInOneDebugEntry) {
  telemetry::testing::ScopedRecorder recorder;
  CapturedLog log;
  auto channel = Dial(WithAttributes(log.logger));
  ::grpc::Status st = Call(channel, "/test.Svc/NotFound", CallCtx());
  EXPECT_EQ(st.error_code(), ::grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(st.error_message(), "not found: /test.Svc/NotFound");

  auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_TRUE(spans[0].ended);
  EXPECT_EQ(spans[0].status, telemetry::StatusCode::kError);
  // The first four keys are those of TagRPC, as for a successful call. The last four come from
  // handleRPCError in place of the single "OK" status.
  EXPECT_EQ(AddedKeys(spans[0]),
            (std::vector<std::string>{"hwnx.client.service", "url.domain", "hwnx.resource.destination.id",
                                      "hwnx.grpc.resend_count", "error.type", "status.message",
                                      "rpc.response.status_code", "exception.type"}));
  // The server attached no detailed error information here, so the type falls back to the name of
  // the status code.
  EXPECT_EQ(spans[0].Find("error.type"), telemetry::AttributeValue(std::string("NOT_FOUND")));
  EXPECT_EQ(spans[0].Find("status.message"), telemetry::AttributeValue(std::string("not found: /test.Svc/NotFound")));
  EXPECT_EQ(spans[0].Find("rpc.response.status_code"), telemetry::AttributeValue(std::string("NOT_FOUND")));
  EXPECT_EQ(spans[0].Find("exception.type"), telemetry::AttributeValue(std::string("*status.Error")));

  auto entries = Entries(log);
  // Exactly one entry per failed call; a second would mean that more than the end event is being
  // reported.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["severity"], "DEBUG");
  EXPECT_EQ(entries[0]["message"], "not found: /test.Svc/NotFound");
  // The static attributes come first, from the derived logger.
  EXPECT_EQ(Keys(entries[0]), (std::vector<std::string>{"hwnx.client.service", "url.domain", "rpc.system.name",
                                                        "rpc.response.status_code", "hwnx.grpc.resend_count",
                                                        "rpc.method", "hwnx.resource.destination.id",
                                                        "error.type"}));
  EXPECT_EQ(entries[0]["rpc.response.status_code"], "NOT_FOUND");
  EXPECT_EQ(entries[0]["rpc.method"], "storage.GetObject");
  EXPECT_EQ(entries[0]["error.type"], "NOT_FOUND");
}

// A failure with structured error details: its reason replaces the status code as the error type,
// and its domain and metadata become log attributes.
TEST_F(TelemetryAll, ErrorInfoGivesTypeDomainAndMetadata) {
  CapturedLog log;
  // No InternalOptions and a background context, so static attributes, resend count, method and
  // resource must all be missing from the entry.
  auto channel = Dial(Options{.Logger = log.logger});
  EXPECT_EQ(Call(channel, "/test.Svc/NotFoundInfo", base::Background()).error_code(),
            ::grpc::StatusCode::NOT_FOUND);
  auto entries = Entries(log);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["message"], "object b1/o1 is missing");
  // The metadata keys appear in sorted order, bucket before object, and between the domain and the
  // error type.
  EXPECT_EQ(Keys(entries[0]), (std::vector<std::string>{"rpc.system.name", "rpc.response.status_code",
                                                        "hwnx.errors.domain", "hwnx.errors.metadata.bucket",
                                                        "hwnx.errors.metadata.object", "error.type"}));
  EXPECT_EQ(entries[0]["hwnx.errors.domain"], "storage.example");
  EXPECT_EQ(entries[0]["hwnx.errors.metadata.object"], "o1");
  // The status code is still NOT_FOUND; only the error type takes the more specific reason.
  EXPECT_EQ(entries[0]["error.type"], "OBJECT_MISSING");
}

// Logging and tracing are decided separately. Both channels log nothing, for different reasons,
// yet the error must still reach their spans.
TEST_F(TelemetryAll, LoggerBelowDebugOrAbsentLogsNothingAndSpansStillCarryTheReport) {
  telemetry::testing::ScopedRecorder recorder;
  // This logger starts at info, so the Enabled check for debug in HandleRPC fails.
  CapturedLog info(internallog::Level::kInfo);
  auto quiet = Dial(Options{.Logger = info.logger});
  EXPECT_FALSE(Call(quiet, "/test.Svc/NotFound", base::Background()).ok());
  // No logger in the options selects the default one, which is silent here because no level is
  // named in the environment.
  auto unlogged = Dial(Options{});
  EXPECT_FALSE(Call(unlogged, "/test.Svc/NotFound", base::Background()).ok());
  EXPECT_TRUE(Entries(info).empty());
  auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 2u);
  for (const auto& span : spans) {
    EXPECT_EQ(span.Find("error.type"), telemetry::AttributeValue(std::string("NOT_FOUND")));
  }
}

TEST_F(TelemetryAll, WithoutALoggerTheDefaultOneWritesTheEntryOnceTheEnvironmentNamesALevel) {
  // Set before dialing, because the default logger is created while the telemetry options are
  // built.
  cloud::testing::ScopedEnv level("HALVANE_SDK_GO_LOGGING_LEVEL", "debug");
  auto channel = Dial(Options{});
  ::testing::internal::CaptureStderr();
  // Standard error is captured just around the call, so the text examined below stems from the
  // call and not from dialing.
  EXPECT_FALSE(Call(channel, "/test.Svc/NotFound", CallCtx()).ok());
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find(R"("message":"not found: /test.Svc/NotFound")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("error.type":"NOT_FOUND")"), std::string::npos) << out;
}

// Goes through the public Dial and a pool's Invoke instead of the fixture's helper, to show that
// real dialing installs the same telemetry.
TEST_F(TelemetryAll, DialedPoolsCarryTheTelemetry) {
  telemetry::testing::ScopedRecorder recorder;
  CapturedLog log;
  Options o;
  o.Endpoint = server_->address();
  o.DisableAuthentication = true;
  o.Logger = log.logger;
  auto pool = grpctransport::Dial(base::Background(), /*secure=*/false, &o);
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  for (const std::string method : {"/test.Svc/Ok", "/test.Svc/NotFound"}) {
    auto data = std::make_shared<hurm::TransportTelemetryData>();
    ::grpc::ClientContext call;
    // Bound by hand because Invoke takes a ClientContext, which has no parameter for the telemetry
    // context.
    telemetry::CallContextBinding bound(call, hurm::InjectTransportTelemetry(CallCtx(), data));
    google::protobuf::Empty request, reply;
    (*pool)->Invoke(call, method, request, &reply);
    EXPECT_EQ(data->ServerAddress(), "127.0.0.1") << method;
    EXPECT_EQ(data->ServerPort(), server_->port()) << method;
  }
  // An error converts to true when set, so this expects closing to succeed.
  EXPECT_FALSE((*pool)->Close());

  auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].Find("rpc.response.status_code"), telemetry::AttributeValue(std::string("OK")));
  EXPECT_EQ(spans[1].Find("rpc.response.status_code"), telemetry::AttributeValue(std::string("NOT_FOUND")));
  auto entries = Entries(log);
  // Two calls were made, but just the failed one is logged.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["error.type"], "NOT_FOUND");
}

TEST_F(TelemetryAll, ResendCountThatIsNotAnIntegerIsLeftOut) {
  telemetry::testing::ScopedRecorder recorder;
  auto channel = Dial(Options{});
  // "2x" begins with a digit, so a parser that stopped at the first bad character would report 2.
  auto ctx = hurm::callctx::WithTelemetryContext(base::Background(), {"resend_count", "2x"});
  ASSERT_TRUE(Call(channel, "/test.Svc/Ok", ctx).ok());
  auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 1u);
  // The call succeeds and gets its status; the malformed count is dropped without affecting
  // either.
  EXPECT_EQ(AddedKeys(spans[0]), std::vector<std::string>{"rpc.response.status_code"});
}

// --- LOGGING only ---------------------------------------------------------------------------

using TelemetryLogging = Connection;

// otelHandler is installed for its logging half alone, so failures are logged while its span code
// must stay inactive.
TEST_F(TelemetryLogging, ErrorsAreLoggedAndSpansGetNothing) {
  ASSERT_TRUE(hurm::IsFeatureEnabled("LOGGING"));
  ASSERT_FALSE(hurm::IsFeatureEnabled("TRACING") || hurm::IsFeatureEnabled("METRICS"));
  telemetry::testing::ScopedRecorder recorder;
  CapturedLog log;
  auto channel = Dial(WithAttributes(log.logger));
  auto data = std::make_shared<hurm::TransportTelemetryData>();
  ASSERT_TRUE(Call(channel, "/test.Svc/Ok", CallCtx(), data).ok());
  EXPECT_FALSE(Call(channel, "/test.Svc/NotFound", CallCtx()).ok());

  auto entries = Entries(log);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["error.type"], "NOT_FOUND");
  // The static attributes reach the log through the derived logger, although the same attributes
  // are kept off the spans.
  EXPECT_EQ(entries[0]["hwnx.client.service"], "storage");
  auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 2u);
  // TagRPC and HandleRPC check TRACING on their own; without those checks, the attributes held by
  // the wrapper would appear here.
  for (const auto& span : spans) EXPECT_EQ(AddedKeys(span), std::vector<std::string>{}) << span.name;
  // METRICS is off in this environment, so the injected record is left untouched.
  EXPECT_EQ(data->ServerAddress(), "");
}

}  // namespace
}  // namespace cloud::auth::grpctransport
