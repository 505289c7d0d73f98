/*
 * Checks that a child started under a parent with a debug-log twin gets a twin with matching ids
 * and name, that none appears when the debug-log bit or the parent is missing, and that repeated
 * failures give one log line. The fixture prepares the parent; each test then decides whether an
 * adapter exists while its children start.
 */
#include <gtest/gtest.h>

#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "debug/mireth/clientadapter/clientadapter.h"
#include "debug/mireth/mirethspan/mirethspan.h"
#include "debug/mireth/mirethspan/options.h"
#include "debug/mireth/testing/fixtures.h"
#include "debug/trace/sampling.h"
#include "debug/trace/span.h"
#include "debug/trace/testing/trace_testing.h"

namespace debug::trace {
namespace {

namespace ms = mireth::mirethspan;

class MirethTwinTest : public ::testing::Test {
 protected:
  MirethTwinTest() {
    parent_.TraceID = 0xABC;
    parent_.ID = 0x123;
    parent_.Mask = kMaskSampled | kMaskDebugLog;
    // This adapter lives only until the constructor returns. A test that wants twins has to
    // install its own, and a test that wants failures installs none.
    mireth::testing::ScopedRecordingAdapter adapter(mireth::clientadapter::kDefaultClient, "sys");
    base::Result<std::shared_ptr<const ms::Span>> twin =
        ms::New({.Name = "parent", .TraceID = 0xABC, .SpanID = 0x123, .Enable = true});
    EXPECT_TRUE(twin && *twin) << (twin ? "no span" : twin.error().message());
    if (twin) parent_.SetMirethSpan(*twin);
  }

  testing::SpanEnvironment env_;
  // Members are initialized in declaration order, so the comma expression runs ms::Init() before
  // the flag in the next member is set by name.
  bool declared_ = (ms::Init(), true);
  base::testutil::ScopedFlag allow_{"trace_span_allow_mireth_tracing", "true"};
  Span parent_;
};

TEST_F(MirethTwinTest, AChildThatAsksForDebugLogTracingGetsATwin) {
  mireth::testing::ScopedRecordingAdapter adapter(mireth::clientadapter::kDefaultClient, "sys");
  Span child;
  child.Start(&parent_, kSpanClient, "child");
  ASSERT_NE(child.GetMirethSpan(), nullptr);
  const auto& metadata = child.GetMirethSpan()->TracerMetadata();
  EXPECT_EQ(metadata.trace_id(), child.TraceID);
  EXPECT_EQ(metadata.span_id(), child.ID);
  EXPECT_EQ(metadata.name(), "child");

  parent_.Mask = kMaskSampled;  // no longer asks for it
  // The same Span is started again, so the null below also shows that the first start's twin is
  // not carried over.
  child.Start(&parent_, kSpanClient, "child");
  EXPECT_EQ(child.GetMirethSpan(), nullptr);
  Span orphan;
  orphan.Mask = kMaskDebugLog;
  orphan.Start(nullptr, kSpanClient, "root");
  EXPECT_EQ(orphan.GetMirethSpan(), nullptr);
}

TEST_F(MirethTwinTest, AFailureIsLoggedAtMostOnceInFiveMinutes) {
  base::testutil::LogCapture log;
  Span child;
  child.Start(&parent_, kSpanClient, "child");  // no adapter now
  EXPECT_EQ(child.GetMirethSpan(), nullptr);
  child.Start(&parent_, kSpanClient, "child");
  // Both starts fail, but the second falls within the five-minute interval and adds no line.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0][0], 'E');
  EXPECT_NE(log.lines()[0].find("Failed to create MirethSpan: client adapter is not set or not initialized"),
            std::string::npos)
      << log.lines()[0];
}

}  // namespace
}  // namespace debug::trace
