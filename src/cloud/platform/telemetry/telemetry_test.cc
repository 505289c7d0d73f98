#include "cloud/platform/telemetry/telemetry.h"

#include <gtest/gtest.h>

#include "cloud/platform/telemetry/testing/recorder.h"

namespace cloud::platform::telemetry {
namespace {

TEST(TelemetryTest, WithoutAnExporterNothingRecords) {
  auto tracer = GetTracerProvider()->GetTracer("cloud/transport/cloudlib");
  auto [ctx, span] = StartSpan(*tracer, base::Background(), "storage.Reader");
  EXPECT_FALSE(span->IsRecording());
  EXPECT_FALSE(SpanFromContext(ctx)->IsRecording());
  EXPECT_FALSE(SpanFromContext(base::Background())->IsRecording());
  const Attribute attrs[] = {StringAttr("k", "v")};
  span->SetAttributes(attrs);
  span->SetStatus(StatusCode::kError, "failed");
  span->RecordError(base::Error("boom"));
  span->End();
  auto histogram = GetMeterProvider()->GetMeter("m")->CreateFloat64Histogram("duration", "call duration", "s");
  histogram->Record(ctx, 1.5, attrs);  // dropped
}

TEST(TelemetryTest, SpansTravelInTheContextAndRecordWhenAProviderIsInstalled) {
  testing::ScopedRecorder recorder;
  auto tracer = GetTracerProvider()->GetTracer("cloud/transport/cloudlib");
  const Attribute start[] = {StringAttr("rpc.system.name", "http")};
  auto [ctx, outer] = StartSpan(*tracer, base::Background(), "outer", start);
  EXPECT_TRUE(outer->IsRecording());
  EXPECT_EQ(SpanFromContext(ctx), outer);
  auto [inner_ctx, inner] = StartSpan(*tracer, ctx, "inner");
  EXPECT_EQ(SpanFromContext(inner_ctx), inner);
  EXPECT_EQ(SpanFromContext(ctx), outer);  // the parent context is unchanged

  const Attribute later[] = {IntAttr("http.request.resend_count", 2), BoolAttr("b", true)};
  inner->SetAttributes(later);
  inner->SetName("GET /storage/v1/b/{bucket}");
  inner->SetStatus(StatusCode::kError, "not found");
  inner->RecordError(base::Error("googleapi: Error 404"));
  inner->End();
  inner->SetName("after end");  // an ended span keeps what it had
  outer->End();

  GetMeterProvider()->GetMeter("m")->CreateFloat64Histogram("d", "", "s")->Record(ctx, 0.25, later);

  const auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name, "outer");
  EXPECT_EQ(spans[0].scope, "cloud/transport/cloudlib");
  EXPECT_EQ(spans[0].Find("rpc.system.name"), std::optional<AttributeValue>(std::string("http")));
  EXPECT_EQ(spans[0].parent, -1);
  EXPECT_EQ(spans[0].status, StatusCode::kUnset);
  EXPECT_EQ(spans[1].name, "GET /storage/v1/b/{bucket}");
  EXPECT_EQ(spans[1].parent, 0);
  EXPECT_EQ(spans[1].Find("http.request.resend_count"), std::optional<AttributeValue>(std::int64_t{2}));
  EXPECT_EQ(spans[1].status, StatusCode::kError);
  EXPECT_EQ(spans[1].status_description, "not found");
  EXPECT_EQ(spans[1].errors, std::vector<std::string>{"googleapi: Error 404"});
  EXPECT_TRUE(spans[1].ended);
  ASSERT_EQ(recorder->Measurements().size(), 1u);
  EXPECT_EQ(recorder->Measurements()[0].histogram, "d");
  EXPECT_EQ(recorder->Measurements()[0].value, 0.25);
  EXPECT_EQ(recorder->Measurements()[0].attributes.size(), 2u);
}

TEST(TelemetryTest, TheClientStatsHandlerSpansEachCall) {
  testing::ScopedRecorder recorder;
  auto handler = NewClientStatsHandler();
  auto ok_ctx = handler->TagRPC(base::Background(), {"/halvane.kms.v1.KeyManagementService/AsymmetricDecrypt"});
  EXPECT_TRUE(SpanFromContext(ok_ctx)->IsRecording());
  handler->HandleRPC(ok_ctx, {RPCStats::Kind::kBegin, {}});
  handler->HandleRPC(ok_ctx, {RPCStats::Kind::kEnd, {}});
  auto failed_ctx = handler->TagRPC(base::Background(), {"/s.S/M"});
  handler->HandleRPC(failed_ctx, {RPCStats::Kind::kEnd, base::Error("rpc error: code = Unavailable")});
  EXPECT_EQ(handler->TagConn(failed_ctx, {}), failed_ctx);

  const auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name, "halvane.kms.v1.KeyManagementService/AsymmetricDecrypt");
  EXPECT_EQ(spans[0].scope, kInstrumentationScope);
  EXPECT_TRUE(spans[0].ended);
  EXPECT_EQ(spans[0].status, StatusCode::kUnset);
  EXPECT_EQ(spans[1].status, StatusCode::kError);
  EXPECT_EQ(spans[1].status_description, "rpc error: code = Unavailable");
  EXPECT_TRUE(spans[1].ended);
}

TEST(TelemetryTest, RemovingTheRecorderRestoresTheNoOpProviders) {
  { testing::ScopedRecorder recorder; }
  auto [ctx, span] = StartSpan(*GetTracerProvider()->GetTracer("x"), base::Background(), "s");
  EXPECT_FALSE(span->IsRecording());
}

}  // namespace
}  // namespace cloud::platform::telemetry
