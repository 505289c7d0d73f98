/*
 * Drives traces through New, Printf, Errorf and Finish and checks them from three sides: the
 * stored events, the log lines and the HTML of "/logz" fetched over loopback. The fixture swaps
 * the package clock for a fake one, so ages, elapsed times and sort order follow from explicit
 * Advance calls, and puts the old clock back at the end. Its tests name their families after
 * themselves because a family stays in the process-wide table after its traces are finished. The
 * last test calls FormatStack directly on hand-made frames.
 */
#include "debug/logz/logz.h"

#include <gtest/gtest.h>

#include "base/testutil/log_capture.h"
#include "base/log/stderr_sink.h"
#include "base/testutil/scoped_flag.h"
#include "debug/halvanehttp/access.h"
#include "debug/logz/trace_impl.h"
#include "debug/web/testing/loopback_pages.h"
#include "rpc/observability/policy/aclreg/testing/label_acls.h"

namespace debug::logz {
namespace {

namespace acltest = rpc::observability::policy::aclreg::testing;
using std::chrono::hours;
using std::chrono::seconds;
using web::testing::HtmlProblems;

// "/logz" behind the "debugging" check on loopback, over a fake package clock; each test's
// families are its own.
class LogzTest : public ::testing::Test {
 protected:
  LogzTest() {
    DeclareOptions();
    // Kept for the destructor: the clock belongs to the process and is shared with the tests that
    // run later.
    old_clock_ = SetClockForTesting(clock_);
    mux_.Handle("/logz", halvanehttp::LabelGuarded("debugging", HandleLogz));
  }
  ~LogzTest() override { SetClockForTesting(old_clock_); }

  std::string Family(std::string_view suffix = "") const {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + std::string(suffix);
  }

  // The page at `query`, which must be well-formed HTML.
  std::string Page(const std::string& query) {
    const web::testing::FetchedPage page = pages_.Get("/logz?" + query);
    EXPECT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(HtmlProblems(page.body), "") << page.body;
    return page.body;
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<const base::Clock> old_clock_;
  acltest::ScopedLabelACL allow_{acltest::AllowAllLabelACL()};
  web::Mux mux_;
  web::testing::LoopbackPages pages_{mux_};
};

TEST_F(LogzTest, AFullTraceCountsDroppedLinesInItsFirstSlot) {
  // The cast gives access to Events, which Trace does not offer.
  auto* t = static_cast<TraceImpl*>(New(Family(), "conn"));
  std::vector<base::TimePoint> times;
  for (int i = 0; i < 100; ++i) {
    clock_->Advance(seconds(1));
    times.push_back(clock_->Now());
    t->Printf("line %d", i);
  }
  t->Printf("line 100");
  std::vector<Event> events = t->Events();
  ASSERT_EQ(events.size(), 100u);
  EXPECT_EQ(events[0].What, "(2 events discarded)");
  EXPECT_EQ(events[0].When(), times[1]) << "the time of the former slot 1";
  EXPECT_EQ(events[1].What, "line 2");
  EXPECT_EQ(events[99].What, "line 100");

  t->Errorf("line %d", 101);
  events = t->Events();
  EXPECT_EQ(events[0].What, "(3 events discarded)");
  EXPECT_EQ(events[0].When(), times[2]);
  EXPECT_EQ(events[1].What, "line 3");
  EXPECT_EQ(events[99].What, "line 101");
  EXPECT_TRUE(events[99].IsErr);
  t->Finish();
}

TEST_F(LogzTest, ErrorAgesDecideTheBucketsAndTheSelection) {
  Trace* failing = New(Family(), "failing");
  clock_->Advance(seconds(1));
  Trace* quiet = New(Family(), "quiet");
  failing->Errorf("refused");
  // The error is now 30 seconds old: past the 10 second bucket, within the minute and the wider
  // ones. The quiet trace counts in the total alone.
  clock_->Advance(seconds(30));
  const std::string page = Page("");
  for (const char* cell : {"[2 total]", "[0 errs&lt;10s]", "[1 errs&lt;1m]", "[1 errs&lt;10m]", "[1 errs&lt;1h]",
                           "[1 errs&lt;10h]", "[1 errors]"}) {
    EXPECT_NE(page.find(cell), std::string::npos) << cell;
  }
  EXPECT_NE(page.find("<td class=\"empty\">[0 errs&lt;10s]</td>"), std::string::npos);

  const std::string minute = Page("fam=" + Family() + "&b=2");
  EXPECT_NE(minute.find("Family: " + Family()), std::string::npos);
  EXPECT_NE(minute.find("failing"), std::string::npos);
  EXPECT_EQ(minute.find("quiet"), std::string::npos);
  const std::string total = Page("fam=" + Family() + "&b=0");
  EXPECT_LT(total.find("quiet"), total.find("failing")) << "newest first";
  // Out of range above and below, not a number, and missing: each leaves the page without a trace
  // list.
  for (const char* none : {"&b=7", "&b=-1", "&b=x", ""}) {
    EXPECT_EQ(Page("fam=" + Family() + none).find("Family: "), std::string::npos) << none;
  }
  failing->Finish();
  quiet->Finish();
  // The family itself stays listed, with a count of 0.
  EXPECT_NE(Page("").find(Family() + "</td><td class=\"empty\">[0 total]"), std::string::npos)
      << "finished traces leave their family";
}

TEST_F(LogzTest, TheExpandedViewShowsTheStackAndLinesWithTheirDays) {
  Trace* t = New(Family(), "conn");
  clock_->Advance(seconds(2));
  t->Printf("today");
  clock_->Advance(hours(24));
  t->Errorf("tomorrow");
  const std::string page = Page("fam=" + Family() + "&b=0&exp=1");
  // The view being shown is a bare label; the other one is a link.
  EXPECT_NE(page.find("[Summary]</a>"), std::string::npos);
  EXPECT_EQ(page.find("[Expanded]</a>"), std::string::npos);
  EXPECT_NE(page.find("#   debug::logz::"), std::string::npos) << "the creation stack names the test";
  EXPECT_NE(page.find("logz_test.cc:"), std::string::npos);
  EXPECT_NE(page.find("... today"), std::string::npos);
  EXPECT_NE(page.find(".E. tomorrow"), std::string::npos);
  // The opening bracket matters: the trace's own elapsed time is 24 hours and 2 seconds,
  // 86402.000000, which ends in the same characters.
  EXPECT_NE(page.find(">2.000000</td>"), std::string::npos) << "the first line counts from the creation";

  const std::vector<Event> events = static_cast<TraceImpl*>(t)->Events();
  // The argument works back to the creation time, 2 seconds before this line and on the same day.
  // A time of day takes 15 characters; the date adds 11 more.
  EXPECT_EQ(events[0].WhenString(clock_->Now() - hours(24) - seconds(2)).size(), 15u) << "the time of day";
  EXPECT_EQ(events[1].WhenString(events[0].When()).size(), 26u) << "another day: the full date";
  EXPECT_NE(page.find(events[1].WhenString(events[0].When())), std::string::npos);
  t->Finish();
}

TEST_F(LogzTest, HostileNamesAreEscaped) {
  Trace* t = New(Family("<script>\"&"), "<script>\"&title");
  t->Errorf("line <script>&\"");
  cloud::platform::url::Values q;
  q.Set("fam", Family("<script>\"&"));
  // Bucket 1 asks for errors under 10 seconds old; the fake clock has not moved since the error,
  // so its age is 0.
  q.Set("b", "1");
  q.Set("exp", "1");
  const std::string page = Page(q.Encode());
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_NE(page.find("&lt;script&gt;&#34;&amp;title"), std::string::npos) << page;
  EXPECT_NE(page.find(".E. line &lt;script&gt;&amp;&#34;"), std::string::npos);
  t->Finish();
}

TEST_F(LogzTest, RefusedRequestsGet403) {
  {
    // Takes the place of allow_ for this block.
    acltest::ScopedLabelACL deny(acltest::DenyingLabelACL("user x lacks debugging"));
    const web::testing::FetchedPage page = pages_.Get("/logz");
    EXPECT_EQ(page.status, 403);
    EXPECT_EQ(page.body, "user x lacks debugging\n");
  }
  // With no ACL at all the guard refuses the request instead of letting it through.
  acltest::ScopedLabelACL fail_closed(nullptr);
  const web::testing::FetchedPage page = pages_.Get("/logz");
  EXPECT_EQ(page.status, 403);
  EXPECT_EQ(page.body, std::string(rpc::observability::policy::aclreg::kNoLabelACLText) + "\n");
}

TEST_F(LogzTest, ErrorLinesAreLoggedForTheCaller) {
  base::testutil::LogCapture log;
  Trace* t = New(Family(), "conn");
  // Printf needs verbosity 2 to reach the log, so the single captured line must come from Errorf.
  t->Printf("not logged without verbosity");
  t->Errorf("broken %d", 7);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("E")) << lines[0];
  EXPECT_NE(lines[0].find("logz_test.cc:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("] " + Family() + "(conn): broken 7"), std::string::npos) << lines[0];
  t->Finish();
}

// In a death test's child: the leveled logger's lines go to standard error, where the parent
// reads them.
void LogzLinesToStderr() { base::log::ReplaceSinksForTest({std::make_shared<base::log::StderrSink>()}, {}); }

TEST_F(LogzTest, WithTheDebugOptionUseAfterFinishAndDoubleFinishEndTheProcess) {
  // The child writes stack dumps; a forked copy of this threaded process can hang in them (it does
  // under AddressSanitizer), so each death test runs in a fresh process of its own.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The option is set inside the statement, which runs in the child process, so the parent still
  // has it off for the checks at the end.
  EXPECT_DEATH(
      {
        LogzLinesToStderr();
        base::testutil::ScopedFlag debug("logz_debug_use_after_finish", "true");
        Trace* t = New(Family(), "conn");
        t->Finish();
        t->Printf("late");
      },
      "logz: trace used after finish:\nFinished at:\n#   .*\nUsed at:\n#   .*\nCreated at:\n#   ");
  // Here the second Finish itself finds the stack that the first one left.
  EXPECT_DEATH(
      {
        LogzLinesToStderr();
        base::testutil::ScopedFlag debug("logz_debug_use_after_finish", "true");
        Trace* t = New(Family(), "conn");
        t->Finish();
        t->Finish();
      },
      "logz: trace used after finish \\(finish called twice\\):\nFinished at:\n#   .*\nUsed at:\n#   .*\nCreated at:");
  GTEST_FLAG_SET(death_test_style, style);
  // Off, neither is noticed, and the trace goes back to the pool.
  Trace* t = New(Family(), "conn");
  t->Finish();
  Trace* next = New(Family(), "conn");
  // Finish dropped the last reference, so the pool hands the same object out again.
  EXPECT_EQ(next, t);
  next->Finish();
}

TEST(LogzStackText, NamedFramesOfTheCallersOnlyAlignedToTabStops) {
  // Two frames should stay: the empty name, "?" and the std::, __ and base::stackdump:: prefixes
  // are filtered out.
  const std::vector<base::stackdump::Frame> frames = {
      {"debug::logz::Make()", "src/a.cc", 12},
      {"std::function<void ()>::operator()() const", "/usr/include/c++/12/bits/std_function.h", 591},
      {"", "", 0},
      {"?", "", 0},
      {"__libc_start_call_main", "", 0},
      {"base::stackdump::Caller(int)", "src/base/stackdump/stackdump.cc", 150},
      {"main", "src/main.cc", 3},
  };
  // The first text has 4 + 19 = 23 characters, so the places start at column 24: one tab gets
  // there from 23, two from the 8 characters of the main row.
  EXPECT_EQ(FormatStack(frames),
            "#   debug::logz::Make()\tsrc/a.cc:12\n"
            "#   main\t\tsrc/main.cc:3\n");
  EXPECT_EQ(FormatStack({{"abcd", "f.cc", 1}}), "#   abcd\tf.cc:1\n") << "8 characters and a padding cell: 16";
  EXPECT_EQ(FormatStack({}), "");
}

}  // namespace
}  // namespace debug::logz
