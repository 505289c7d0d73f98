/*
 * Runs spans through StartSpan and EndSpan against a scoped recorder, then reads back what was
 * recorded. One test varies the error handed to EndSpan and checks status, description and
 * recorded errors; the other nests two spans and also ends a context that carries none.
 */
#include "cloud/transport/cloudlib/trace/trace.h"

#include <gtest/gtest.h>

#include "base/grpcstatus/grpcstatus.h"
#include "cloud/platform/telemetry/testing/recorder.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/apierror/apierror.h"

namespace cloud::transport::cloudlib::trace {
namespace {

namespace telemetry = platform::telemetry;

// Wraps a halvaneapi::Error holding only a code and a message as a base::Error, the form EndSpan
// takes.
base::Error HTTPError(int code, std::string message) {
  auto e = std::make_shared<halvaneapi::Error>();
  e->Code = code;
  e->Message = std::move(message);
  return halvaneapi::AsError(e);
}

TEST(Spans, StartAndEndWithTheirStatus) {
  const base::Error grpc_err = base::grpcstatus::StatusError(14, "backend down");
  const base::Error http_err = HTTPError(404, "No such object: b/o");
  struct Case {
    const char* name;
    base::Error err;
    telemetry::StatusCode status;
    std::string description;
  };
  for (const Case& c : std::vector<Case>{
           {"no error", base::Error(), telemetry::StatusCode::kUnset, ""},
           {"an HTTP error", base::Errorf("reader: %w", http_err), telemetry::StatusCode::kError,
            "No such object: b/o"},
           {"an HTTP error without message", HTTPError(503, ""), telemetry::StatusCode::kError, ""},
           {"an APIError of an HTTP error", hurm::apierror::AsError(hurm::apierror::FromError(http_err)),
            telemetry::StatusCode::kError, "No such object: b/o"},
           {"a gRPC status", base::Errorf("decrypt: %w", grpc_err), telemetry::StatusCode::kError, "backend down"},
           {"a plain error", base::Error("short read"), telemetry::StatusCode::kError, "short read"},
       }) {
    SCOPED_TRACE(c.name);
    // Each case gets its own recorder, which is why exactly one span is expected below.
    telemetry::testing::ScopedRecorder recorder;
    const base::ContextPtr ctx = StartSpan(base::Background(), "cloud.storage.Reader");
    EndSpan(ctx, c.err);
    const auto spans = recorder->Spans();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].scope, kInstrumentationScope);
    EXPECT_EQ(spans[0].name, "cloud.storage.Reader");
    EXPECT_TRUE(spans[0].ended);
    EXPECT_EQ(spans[0].status, c.status);
    EXPECT_EQ(spans[0].status_description, c.description);
    // The recorded error keeps the full text, prefix included, while the description is the inner
    // message alone: the wrapped HTTP error is described as "No such object: b/o" but recorded
    // with "reader: " in front.
    EXPECT_EQ(spans[0].errors, c.err ? std::vector<std::string>{c.err.message()} : std::vector<std::string>{});
  }
}

TEST(Spans, NestAndEndWithoutAStartedSpan) {
  telemetry::testing::ScopedRecorder recorder;
  const base::ContextPtr outer = StartSpan(base::Background(), "outer");
  const base::ContextPtr inner = StartSpan(outer, "inner");
  EndSpan(inner, base::Error());
  EndSpan(outer, base::Error());
  EndSpan(base::Background(), base::Error("nothing to end"));  // a span that records nothing
  const auto spans = recorder->Spans();
  // Two spans, not three: the EndSpan on the background context adds none.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[1].parent, 0);
  EXPECT_TRUE(spans[0].ended && spans[1].ended);
}

}  // namespace
}  // namespace cloud::transport::cloudlib::trace
