/*
 * Pins down how the end of a call becomes telemetry: the classification of its error, the fixed
 * names of error kinds and gRPC codes, and the one measurement recordMetric makes. Errors are
 * checked in tables, row by row, the classification also under live, timed-out and cancelled
 * contexts. The recording tests put a TransportTelemetryData into a context, pass a histogram
 * through the settings' ClientMetrics, and read back what it kept. Time comes from a fake clock or
 * a given duration, so nothing waits.
 */
#include "cloud/transport/hurm/telemetry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>

#include "base/format.h"
#include "base/grpcstatus/grpcstatus.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/url/url.h"
#include "cloud/rpc/error_details.pb.h"
#include "cloud/rpc/status.pb.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/apierror/apierror.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/hurm/error_type.h"

namespace cloud::transport::hurm {
namespace {

namespace telemetry = platform::telemetry;
using base::grpcstatus::StatusError;
using std::chrono::milliseconds;
using Metadata = std::map<std::string, std::string>;

// The body stays raw JSON text. In the 404 case with a reason, the reason, domain and metadata
// occur nowhere else, so those expected values show that the body was parsed.
base::Error HTTPError(int code, std::string message, std::string body) {
  auto e = std::make_shared<halvaneapi::Error>();
  e->Code = code;
  e->Message = std::move(message);
  e->Body = std::move(body);
  return halvaneapi::AsError(e);
}

// A gRPC status error with an ErrorInfo detail in its detail bytes.
base::Error StatusWithInfo(int code, const std::string& message, const std::string& reason) {
  halvane::rpc::ErrorInfo info;
  info.set_reason(reason);
  info.set_domain("kms.example");
  (*info.mutable_metadata())["key"] = "k1";
  // StatusError takes its details as a whole serialised Status, so the code and message are
  // repeated here to agree with its own arguments.
  halvane::rpc::Status status;
  status.set_code(code);
  status.set_message(message);
  status.add_details()->PackFrom(info);
  return StatusError(code, message, status.SerializeAsString());
}

TEST(ExtractTelemetryErrorInfo, Classifications) {
  const std::string not_found_body =
      R"({"error": {"code": 404, "message": "No such object: b/o", "details": [)"
      R"({"@type": "type.googleapis.com/halvane.rpc.ErrorInfo", "reason": "notFound",)"
      R"( "domain": "storage.example", "metadata": {"object": "o"}}]}})";
  auto clock = std::make_shared<base::FakeClock>();
  const base::ContextPtr live = base::Background(clock);
  // Advancing the clock by exactly the timeout must already end timed_out. The parent shares the
  // clock but has no deadline, so it stays live for the other rows.
  auto [timed_out, c1] = base::WithTimeout(live, milliseconds(1));
  clock->Advance(milliseconds(1));
  auto [cancelled, cancel] = base::WithCancel(live);
  cancel();

  struct Case {
    const char* name;
    base::ContextPtr ctx;
    base::Error err;
    // Rows fill this by position: error type, status code, message, domain, metadata. The first
    // four are all strings, so a swapped pair still compiles.
    TelemetryErrorInfo want;
  };
  // The context outranks the error for the error type but not for the status: "boom" after the
  // deadline gives CLIENT_TIMEOUT with UNKNOWN. A deadline error under a live context is the
  // reverse, DEADLINE_EXCEEDED with the type named after the wrap. HTTP 404 maps to NOT_FOUND only
  // as an APIError; the bare error keeps UNKNOWN and reports "404" as its type. Code 14 names
  // itself, while code 13 falls back to the error's kind.
  for (const Case& c : std::vector<Case>{
           {"success", live, base::Error(), {"", "OK", "", "", std::nullopt}},
           {"an APIError of an HTTP 404 with a reason", live,
            apierror::AsError(apierror::FromError(HTTPError(404, "No such object: b/o", not_found_body))),
            {"notFound", "NOT_FOUND", "No such object: b/o", "storage.example", Metadata{{"object", "o"}}}},
           {"a bare HTTP error without message", live, HTTPError(404, "", ""),
            {"404", "UNKNOWN", "", "", std::nullopt}},
           {"a plain error after the deadline", timed_out, base::Error("boom"),
            {"CLIENT_TIMEOUT", "UNKNOWN", "boom", "", std::nullopt}},
           {"the cancel of the call's context", cancelled, base::kErrCanceled,
            {"CLIENT_CANCELLED", "CANCELED", "context canceled", "", std::nullopt}},
           {"a deadline of another context", live, base::Errorf("read: %w", base::kErrDeadlineExceeded),
            {"*fmt.wrapError", "DEADLINE_EXCEEDED", "read: context deadline exceeded", "", std::nullopt}},
           {"UNAVAILABLE", live, StatusError(14, "down"), {"UNAVAILABLE", "UNAVAILABLE", "down", "", std::nullopt}},
           {"INTERNAL is named by the error's kind", live, StatusError(13, "oops"),
            {"*status.Error", "INTERNAL", "oops", "", std::nullopt}},
           {"a gRPC reason", live, StatusWithInfo(8, "slow down", "RATE_LIMITED"),
            {"RATE_LIMITED", "RESOURCE_EXHAUSTED", "slow down", "kms.example", Metadata{{"key", "k1"}}}},
       }) {
    SCOPED_TRACE(c.name);
    const TelemetryErrorInfo got = ExtractTelemetryErrorInfo(c.ctx, c.err);
    EXPECT_EQ(got.ErrorType, c.want.ErrorType);
    EXPECT_EQ(got.StatusCode, c.want.StatusCode);
    EXPECT_EQ(got.StatusMessage, c.want.StatusMessage);
    EXPECT_EQ(got.ErrorDomain, c.want.ErrorDomain);
    // An absent map (nullopt) and an empty one compare unequal, so rows without an ErrorInfo also
    // check that no metadata is set.
    EXPECT_EQ(got.ErrorMetadata, c.want.ErrorMetadata);
  }
}

// The names are fixed texts that telemetry consumers match, decided by the outermost link only.
TEST(ErrorTypeName, FixedPerErrorClass) {
  // One error is used bare, converted to an APIError and wrapped by Errorf; the three rows expect
  // three different names.
  const base::Error http_err = HTTPError(404, "gone", "");
  struct Case {
    const char* name;
    base::Error err;
    std::string_view want;
  };
  // The deadline error has a type name of its own, while the cancel error shares
  // "*errors.errorString" with any plain text, so the name alone cannot identify a cancel.
  for (const Case& c : std::vector<Case>{
           {"no error", base::Error(), ""},
           {"an HTTP API error", http_err, kHTTPAPIErrorTypeName},
           {"an APIError made from it", apierror::AsError(apierror::FromError(http_err)), "*apierror.APIError"},
           {"a gRPC status", StatusError(13, "oops"), "*status.Error"},
           {"a transport failure over a system error",
            platform::http::MakeTransportError("GET", "https://127.0.0.1:1/x", "dial tcp 127.0.0.1:1: connection refused",
                                               base::MakeSystemError(ECONNREFUSED)),
            "*url.Error"},
           {"a URL that does not parse", platform::url::Parse("http://[::1").error(), "*url.Error"},
           {"a wrapped API error is a wrap", base::Errorf("call: %w", http_err), "*fmt.wrapError"},
           {"a path error", base::MakePathError("open", "/x", base::MakeSystemError(ENOENT)), "*fs.PathError"},
           {"a system error", base::MakeSystemError(EPIPE), "syscall.Errno"},
           {"the context deadline", base::kErrDeadlineExceeded, "context.deadlineExceededError"},
           {"the context cancel", base::kErrCanceled, "*errors.errorString"},
           {"a plain text", base::Error("boom"), "*errors.errorString"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorTypeName(c.err), c.want);
  }
}

// 0 and 16 are the ends of the valid range; 17 and -1 lie one step outside it and must not index
// past the names.
TEST(GrpcCodeToStatusString, Names) {
  EXPECT_EQ(grpcCodeToStatusString(0), "OK");
  EXPECT_EQ(grpcCodeToStatusString(1), "CANCELED");
  EXPECT_EQ(grpcCodeToStatusString(4), "DEADLINE_EXCEEDED");
  EXPECT_EQ(grpcCodeToStatusString(16), "UNAUTHENTICATED");
  EXPECT_EQ(grpcCodeToStatusString(17), "UNKNOWN");
  EXPECT_EQ(grpcCodeToStatusString(-1), "UNKNOWN");
}

// Keeps every measurement, and whether its context had ended.
class RecordingHistogram final : public telemetry::Float64Histogram {
 public:
  struct Record {
    double value;
    std::vector<telemetry::Attribute> attrs;
    bool ctx_ended;
  };
  void Record(const base::ContextPtr& ctx, double value, std::span<const telemetry::Attribute> attrs) override {
    std::lock_guard lock(mu_);
    // The span only views the caller's array, so the attributes are copied. The context is asked
    // now, because its state after the call would not show what the histogram was given.
    records_.push_back({value, {attrs.begin(), attrs.end()}, static_cast<bool>(ctx->Err())});
  }
  // The method Record hides the type of the same name, so the type has to be written "struct
  // Record". The result is a copy made under the lock.
  std::vector<struct Record> records() {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  std::mutex mu_;
  std::vector<struct Record> records_;
};

// The getter holds a shared reference, so the histogram lives as long as the settings do. A null
// `h` gives a metric that has a getter but no histogram.
CallSettings WithMetric(std::shared_ptr<telemetry::Float64Histogram> h) {
  CallSettings s;
  s.clientMetrics = std::make_shared<ClientMetrics>([h] {
    return ClientMetricsData{h, {telemetry::StringAttr("client", "kms")}};
  });
  return s;
}

TEST(RecordMetric, AttributesFromTheTransportAndTheContext) {
  auto histogram = std::make_shared<RecordingHistogram>();
  auto data = std::make_shared<TransportTelemetryData>();
  data->SetServerAddress("kms.example");
  data->SetServerPort(443);
  data->SetHTTPStatusCode(503);
  base::ContextPtr ctx = InjectTransportTelemetry(base::Background(), data);
  // Names and values alternate in this list. The empty url_template must leave no "url.template"
  // attribute in the result.
  ctx = callctx::WithTelemetryContext(ctx, {"rpc_method", "Decrypt", "url_template", ""});
  auto [call_ctx, cancel] = base::WithCancel(ctx);
  cancel();  // the call has ended; the recording still goes through

  // The odd nanosecond checks that the conversion to seconds keeps the full resolution:
  // 1,500,000,001 ns is 1.500000001 s, not 1.5.
  recordMetric(call_ctx, std::chrono::nanoseconds(1'500'000'001), StatusError(14, "down"), WithMetric(histogram));
  ASSERT_EQ(histogram->records().size(), 1u);
  // Copied, since records() returns a temporary that is gone after this statement.
  const auto r = histogram->records()[0];
  EXPECT_DOUBLE_EQ(r.value, 1.500000001);
  // The call's context was cancelled above, so this holds only if recordMetric passes on a context
  // detached from that cancel.
  EXPECT_FALSE(r.ctx_ended);
  // Vectors compare in order, so the sequence is checked too, client attributes first. The
  // cancelled context sets the error type, while the status code still comes from the error's code
  // 14.
  EXPECT_EQ(r.attrs, (std::vector<telemetry::Attribute>{
                         telemetry::StringAttr("client", "kms"),
                         telemetry::StringAttr("server.address", "kms.example"),
                         telemetry::IntAttr("server.port", 443),
                         telemetry::IntAttr("http.response.status_code", 503),
                         telemetry::StringAttr("error.type", "CLIENT_CANCELLED"),
                         telemetry::StringAttr("rpc.response.status_code", "UNAVAILABLE"),
                         telemetry::StringAttr("rpc.method", "Decrypt"),
                     }));
}

// Empty and zero fields count as not reported and add no attribute, and a success adds no
// "error.type"; the status code "OK" is still present.
TEST(RecordMetric, OnlyWhatWasReported) {
  auto histogram = std::make_shared<RecordingHistogram>();
  // A record the transport left empty, then no record at all: the same attributes.
  recordMetric(InjectTransportTelemetry(base::Background(), std::make_shared<TransportTelemetryData>()),
               milliseconds(250), base::Error(), WithMetric(histogram));
  recordMetric(base::Background(), milliseconds(250), base::Error(), WithMetric(histogram));
  ASSERT_EQ(histogram->records().size(), 2u);
  for (const auto& r : histogram->records()) {
    EXPECT_DOUBLE_EQ(r.value, 0.25);
    EXPECT_EQ(r.attrs, (std::vector<telemetry::Attribute>{telemetry::StringAttr("client", "kms"),
                                                          telemetry::StringAttr("rpc.response.status_code", "OK")}));
  }
}

// There is nothing to expect here: the test passes when the three calls return. They leave out, in
// turn, the metric, its getter and the histogram.
TEST(RecordMetric, NothingWithoutAMetricOrHistogram) {
  const base::ContextPtr ctx = base::Background();
  recordMetric(ctx, milliseconds(1), base::Error(), CallSettings());
  CallSettings no_get;
  // A null function makes has_get() false. Calling it regardless would throw
  // std::bad_function_call.
  no_get.clientMetrics = std::make_shared<ClientMetrics>(nullptr);
  recordMetric(ctx, milliseconds(1), base::Error(), no_get);
  recordMetric(ctx, milliseconds(1), base::Error(), WithMetric(nullptr));
}

}  // namespace
}  // namespace cloud::transport::hurm
