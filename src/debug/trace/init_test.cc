/*
 * Checks the effects of Init in this process and the sampling options in a built program. The
 * first test calls Init without running the start-up hooks, then looks at the registry, the page,
 * its access check and the record filter. The second runs the tool as a child process, so its
 * flags are parsed from a real command line.
 */
#include "debug/trace/init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/registry/registry.h"
#include "base/testutil/child.h"
#include "base/testutil/scoped_flag.h"
#include "debug/help/help.h"
#include "debug/trace/interval.h"
#include "debug/trace/options.h"
#include "debug/trace/sampler.h"
#include "debug/trace/tracez.h"
#include "debug/tracesink/tracesink.h"
#include "debug/web/testing/loopback_pages.h"
#include "rpc/observability/policy/aclreg/testing/label_acls.h"

namespace debug::trace {
namespace {

namespace acltest = rpc::observability::policy::aclreg::testing;

TEST(TraceInit, RegistersTheGuardedPageItsHelpAndHooksThatWaitForTheStartUpRoutine) {
  // Other code may have registered hooks already, so the test compares counts before and after
  // instead of expecting a fixed total.
  const std::size_t hooks_before = halvane::registry::RegisteredInitCount();
  // With nothing stored, CurrentInterval reads the option at each call, which the checks below
  // rely on.
  ClearIntervalForTest();
  Init();
  EXPECT_EQ(halvane::registry::RegisteredInitCount(), hooks_before + 2);
  // Still null, because the hook that sets up the sampler has only been filed.
  EXPECT_EQ(Sampler(), nullptr);

  const std::vector<std::string> patterns = web::DefaultMux().Patterns();
  EXPECT_NE(std::ranges::find(patterns, "/tracez"), patterns.end());
  const help::HelpPage entries = help::DefaultIndex().Entries();
  EXPECT_NE(std::ranges::find_if(entries, [](const help::Entry& e) { return e.url == "/tracez"; }), entries.end());

  web::testing::LoopbackPages pages(web::DefaultMux());
  EXPECT_EQ(pages.Get("/tracez").status, 403);
  // This request would set period 1 for a minute if it got through, so the next check shows that
  // refusal comes before the override is applied.
  EXPECT_EQ(pages.Get("/tracez?override=start&duration=60s&samplingperiod=1").status, 403);
  EXPECT_EQ(CurrentInterval().period, TracePeriodOption()) << "a refused request changes nothing";

  // The interval hook has not run: the period follows the option.
  base::testutil::ScopedFlag period("skiro_trace_period", "4242");
  EXPECT_EQ(CurrentInterval().period, 4242u);
  // From here until the end of the test the access check lets requests through, and the same page
  // answers 200.
  acltest::ScopedLabelACL allow(acltest::AllowAllLabelACL());
  web::testing::FetchedPage page = pages.Get("/tracez");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("value=\"4242\""), std::string::npos) << page.body;

  // The sink drops records of spans that are only skeletally sampled.
  struct Kept final : tracesink::AlternativeSink {
    void WriteRecord(const tracesink::TraceRecord& record) override { masks.push_back(record.trace_mask()); }
    std::vector<std::int32_t> masks;
  };
  // Shared with the sink registry, so the masks can still be read after the previous sink is put
  // back.
  auto kept = std::make_shared<Kept>();
  const std::shared_ptr<tracesink::AlternativeSink> previous = tracesink::SetAlternativeSink(kept);
  // Bit 0x10 alone is dropped, even with the high bits of 0x07000010. Any of 0x01, 0x8000 or
  // 0x4000 beside it keeps the record, which leaves three of the five.
  for (const std::int32_t mask : {0x10, 0x11, 0x8010, 0x4010, 0x07000010}) {
    tracesink::TraceRecord record;
    record.set_rpc_id(1);
    record.set_global_id(2);
    record.set_trace_mask(mask);
    tracesink::WriteRecord(record);
  }
  tracesink::SetAlternativeSink(previous);
  EXPECT_EQ(kept->masks, (std::vector<std::int32_t>{0x11, 0x8010, 0x4010}));
}

TEST(TraceInit, TheToolDeclaresTheSamplingOptions) {
  const std::string tool = base::testutil::BuiltProgram("ferrovault-attest");
  // The child only checks its arguments; exit code 0 shows that each flag is known and its value
  // accepted, a period of 0 included.
  const base::testutil::ChildRun check = base::testutil::RunChild(
      {tool, "-only_check_args", "-skiro_trace_period=0", "-skiro_enable_bucketed_sampling",
       "-skiro_sampling_config=span_config { sampling_rate: 1 }"});
  EXPECT_EQ(check.exit_code, 0) << check.how << check.err;

  const base::testutil::ChildRun help = base::testutil::RunChild({tool, "-helpfull"});
  // Both streams are joined, so the test does not depend on which one the help text goes to.
  const std::string text = help.out + help.err;
  for (const char* line : {
           "  -skiro_trace_period=131072: inverse probability of an RPC being traced. zero means no tracing\n",
           "  -skiro_enable_bucketed_sampling=false: If true, spans of every name are also sampled",
           "  -skiro_sampling_config=\"\": The skiro sampling config textproto of type "
           "perftools.tracing.SkiroSamplingConfig for specifying custom sampling rates.\n",
           "  -disable_forced_tracing=false: emergency flag to make Span.AlwaysSample() a no-op\n",
           "  -skiro_experimental_speculative_tracing_probability=0: ",
           "  -skiro_skeletal_trace_period=10000: Inverse probability of a skeletal RPC being traced. This must be "
           "either a multiple of 1000, between 0 and 500000. Zero means no skeletal tracing.\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }

  // 1500 lies within the range but is not a multiple of 1000, so flag parsing itself must refuse
  // it.
  const base::testutil::ChildRun refused =
      base::testutil::RunChild({tool, "-only_check_args", "-skiro_skeletal_trace_period=1500"});
  EXPECT_EQ(refused.exit_code, 2) << refused.how;
  EXPECT_NE(refused.err.find("period values must be a multiple of 1000"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace debug::trace
