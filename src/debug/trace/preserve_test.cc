/*
 * Takes one request span through detachment: the preserved value must be a different span in the
 * same trace, its clean-up must write the child's record and leave the request running, and values
 * that hold no span must give nothing.
 */
#include "debug/trace/preserve.h"

#include <gtest/gtest.h>

#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "debug/trace/span.h"
#include "debug/trace/testing/trace_testing.h"

namespace debug::trace {
namespace {

TEST(PreserveSpanTest, DetachedWorkGetsAChildThatItsCleanUpFinishes) {
  testing::SpanEnvironment env;
  std::shared_ptr<testing::RecordCapture> capture = testing::RecordCapture::Install();
  // A period of 1 traces every root span, so both the request and its child write records.
  base::testutil::ScopedFlag every("skiro_trace_period", "1");
  Span request;
  request.Start(nullptr, kSpanServer, "request");

  detach::Preserved preserved = PreserveSpan(std::any(&request));
  ASSERT_TRUE(preserved.value);
  Span* const* child = std::any_cast<Span*>(&*preserved.value);
  ASSERT_NE(child, nullptr);
  EXPECT_NE(*child, &request);
  EXPECT_EQ((*child)->name(), "detach.FromContext");
  EXPECT_EQ((*child)->Type, kSpanLocal);
  EXPECT_EQ((*child)->ParentID, request.ID);
  EXPECT_EQ((*child)->TraceID, request.TraceID);

  ASSERT_TRUE(preserved.cleanup);
  preserved.cleanup();
  EXPECT_EQ(capture->records().size(), 1u) << "the child's record";
  // Finish resets the start time, so a non-zero start proves that the child's clean-up did not
  // finish the request.
  EXPECT_FALSE(request.start().IsZero()) << "the request's span still runs";
  base::testutil::LogCapture log;
  request.Finish();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(capture->records().size(), 2u);
  capture->Uninstall();

  EXPECT_FALSE(PreserveSpan(std::any(42)).value);
  EXPECT_FALSE(PreserveSpan(std::any(static_cast<Span*>(nullptr))).value);
}

}  // namespace
}  // namespace debug::trace
