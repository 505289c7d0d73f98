// Invoke under the feature switches; run by ctest in the environments of features_test.cc.
#include <gtest/gtest.h>

#include <mutex>

#include "base/grpcstatus/grpcstatus.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/hurm/invoke.h"
#include "cloud/transport/hurm/telemetry.h"

namespace cloud::transport::hurm {
namespace {

namespace telemetry = platform::telemetry;
using base::grpcstatus::StatusError;
using std::chrono::milliseconds;
using std::chrono::seconds;

class RecordingHistogram final : public telemetry::Float64Histogram {
 public:
  struct Measurement {
    double value;
    std::vector<telemetry::Attribute> attrs;
  };
  void Record(const base::ContextPtr&, double value, std::span<const telemetry::Attribute> attrs) override {
    std::lock_guard lock(mu_);
    got_.push_back({value, {attrs.begin(), attrs.end()}});
  }
  std::vector<Measurement> got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::vector<Measurement> got_;
};

// Runs `answers` (then success) through invoke with a retry on code 14 (pauses at their
// ceilings: 1 s, 2 s, ...), a metric, and a sleep that moves a fake clock on instead of
// waiting. Keeps what each attempt's context carried.
struct InvokeRun {
  std::vector<base::Error> answers;
  base::Duration timeout{};
  std::shared_ptr<RecordingHistogram> histogram = std::make_shared<RecordingHistogram>();
  std::vector<std::optional<std::string>> resend_counts{};
  std::vector<std::optional<std::string>> pause_resend_counts{};
  std::vector<bool> had_record{};

  base::Error Go() {
    ScopedPauseDraw draw([](std::int64_t n) { return n - 1; });
    auto clock = std::make_shared<base::FakeClock>();
    CallSettings settings;
    settings.Retry = [] { return OnCodes({14}, Backoff()); };
    settings.timeout = timeout;
    settings.clientMetrics = std::make_shared<ClientMetrics>([h = histogram] { return ClientMetricsData{h, {}}; });
    const APICall call = [&](const base::ContextPtr& ctx, CallSettings) {
      resend_counts.push_back(callctx::TelemetryFromContext(ctx, "resend_count"));
      std::shared_ptr<TransportTelemetryData> data = ExtractTransportTelemetry(ctx);
      had_record.push_back(data != nullptr);
      if (data) {
        data->SetServerAddress("127.0.0.1");
        data->SetServerPort(8443);
      }
      const std::size_t i = resend_counts.size() - 1;
      return i < answers.size() ? answers[i] : base::Error();
    };
    const SleepFunc sleep = [&](const base::ContextPtr& ctx, base::Duration d) {
      pause_resend_counts.push_back(callctx::TelemetryFromContext(ctx, "resend_count"));
      clock->Advance(d);
      return ctx->Err();
    };
    return invoke(base::Background(clock), call, settings, sleep);
  }
};

using Counts = std::vector<std::optional<std::string>>;

// HALVANE_SDK_GO_METRICS=True, HALVANE_SDK_GO_TRACING=TRUE (the hurm_features.plain run).
TEST(InvokeWithMetricsAndTracing, AttemptsAreCountedAndTheCallIsRecordedOnce) {
  InvokeRun run{{StatusError(14, "down"), StatusError(14, "down")}};
  EXPECT_FALSE(run.Go());
  EXPECT_EQ(run.resend_counts, (Counts{"0", "1", "2"}));
  EXPECT_EQ(run.pause_resend_counts, (Counts{std::nullopt, std::nullopt}));
  EXPECT_EQ(run.had_record, (std::vector<bool>{true, true, true}));
  const auto got = run.histogram->got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_DOUBLE_EQ(got[0].value, 3.0);  // the pauses of 1 s and 2 s on the fake clock
  EXPECT_EQ(got[0].attrs, (std::vector<telemetry::Attribute>{
                              telemetry::StringAttr("server.address", "127.0.0.1"),
                              telemetry::IntAttr("server.port", 8443),
                              telemetry::StringAttr("rpc.response.status_code", "OK"),
                          }));
}

TEST(InvokeWithMetricsAndTracing, AFailureIsRecordedBeforeTheTimeoutIsReleased) {
  InvokeRun run{{StatusError(7, "denied")}, seconds(30)};
  EXPECT_EQ(base::grpcstatus::StatusCode(run.Go()), 7);
  EXPECT_EQ(run.resend_counts, (Counts{"0"}));
  const auto got = run.histogram->got();
  ASSERT_EQ(got.size(), 1u);
  // Classified while the timeout's context still ran: not a cancel of the client's.
  EXPECT_EQ(got[0].attrs[2], telemetry::StringAttr("error.type", "PERMISSION_DENIED"));
  EXPECT_EQ(got[0].attrs[3], telemetry::StringAttr("rpc.response.status_code", "PERMISSION_DENIED"));
}

// HALVANE_SDK_GO_EXPERIMENTAL_TRACING=true, METRICS not on (the hurm_features.experimental
// run).
TEST(InvokeWithTracingOnly, AttemptsAreCountedAndNothingIsRecorded) {
  InvokeRun run{{StatusError(14, "down")}};
  EXPECT_FALSE(run.Go());
  EXPECT_EQ(run.resend_counts, (Counts{"0", "1"}));
  EXPECT_EQ(run.had_record, (std::vector<bool>{false, false}));
  EXPECT_TRUE(run.histogram->got().empty());
}

}  // namespace
}  // namespace cloud::transport::hurm
