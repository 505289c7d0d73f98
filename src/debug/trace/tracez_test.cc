/*
 * Exercises the tracing control page over loopback HTTP, and its handling of a rendering failure
 * directly on a buffered response. The fixture fixes what the page depends on: the option's
 * period, the deployment's links, the access check and the clock. Tests then send the queries that
 * the form would produce and check both the HTML and CurrentInterval. The interval is
 * process-wide, so each fixture test clears it when it ends.
 */
#include "debug/trace/tracez.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "debug/halvanehttp/handler.h"
#include "debug/trace/clock.h"
#include "debug/trace/interval.h"
#include "debug/trace/options.h"
#include "debug/web/testing/loopback_pages.h"
#include "host/deployment/testing/values.h"
#include "host/tracing/unixtime/unixtime.h"
#include "rpc/observability/policy/aclreg/testing/label_acls.h"

namespace debug::trace {
namespace {

namespace acltest = rpc::observability::policy::aclreg::testing;

// Stops just before the period, so one constant serves both to build the full expected line and to
// check that no override is shown.
constexpr char kOverrideLine[] = "Sampling chance currently changed to 1 out of";

// Starts from the current values and changes only the two that the page turns into links.
host::deployment::Values TracezDeployment() {
  host::deployment::Values v = host::deployment::Get();
  v.tracing_documentation = "https://docs.example.test/tracing";
  v.trace_viewer_host = "viewer.example.test";
  return v;
}

// "/tracez" behind the debugging check of its own page table, served on loopback to a checker
// that allows everything; the option at 1000 and the trace clock fake.
class TracezPageTest : public ::testing::Test {
 protected:
  // The handler is added in the constructor's body, when page_, mux_ and pages_ all exist. It
  // captures this, which holds because pages_ is declared last and so is destroyed before page_
  // and mux_.
  TracezPageTest() {
    halvanehttp::Handler(mux_).HandleDebugging("/tracez", [this](web::ResponseWriter& w, const web::Request& r) {
      page_.ServeHTTP(w, r);
    });
  }
  void SetUp() override { previous_clock_ = SetTraceClockForTest(clock_); }
  void TearDown() override {
    // An override left in place would carry over into the next test.
    ClearIntervalForTest();
    SetTraceClockForTest(previous_clock_);
  }

  // Declared ahead of period_, so the options exist by the time the scoped flag sets one of them.
  bool declared_ = (DeclareOptions(), true);
  base::testutil::ScopedFlag period_{"skiro_trace_period", "1000"};
  host::deployment::testing::ScopedValues deployment_{TracezDeployment()};
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<const base::Clock> previous_clock_;
  acltest::ScopedLabelACL allow_{acltest::AllowAllLabelACL()};
  Tracez page_;
  web::Mux mux_;
  web::testing::LoopbackPages pages_{mux_};
};

TEST_F(TracezPageTest, ShowsAnOverrideUntilItExpires) {
  web::testing::FetchedPage plain = pages_.Get("/tracez");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(web::testing::HtmlProblems(plain.body), "");
  for (const char* part : {
           "<title>Tracing Controls</title>", "<h1>Short term Tracing Controls</h1>",
           "<a href=\"https://docs.example.test/tracing\">", "<a href=\"https://viewer.example.test/\">",
           "<form action=\"/tracez\" method=\"get\">", "name=\"duration\" value=\"30s\"",
           "name=\"samplingperiod\" min=\"0\" value=\"1000\"", "name=\"override\" value=\"start\"",
           "name=\"override\" value=\"reset\"",
       }) {
    EXPECT_NE(plain.body.find(part), std::string::npos) << part << "\n" << plain.body;
  }
  EXPECT_EQ(plain.body.find(kOverrideLine), std::string::npos);

  // The form as a browser submits it with the Start button.
  const base::TimePoint until = clock_->Now() + std::chrono::seconds(30);
  // The fake clock moves only through Advance here, so the expiry is exactly the 30 seconds
  // computed above and the whole line can be compared.
  web::testing::FetchedPage started = pages_.Get("/tracez?duration=30s&samplingperiod=5&override=start");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(web::testing::HtmlProblems(started.body), "");
  const std::string line =
      std::string("<p><i>") + kOverrideLine + " 5 until " +
      host::tracing::unixtime::Nano{std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch())}
          .String() +
      "</i></p>";
  EXPECT_NE(started.body.find(line), std::string::npos) << line << "\n" << started.body;
  // The override is 1 out of 5, yet the form still offers the option's 1000.
  EXPECT_NE(started.body.find("value=\"1000\""), std::string::npos) << "the field keeps the option's period";
  // A plain request without a query shows the same line, since the override lives in the process
  // and not in the request.
  EXPECT_NE(pages_.Get("/tracez").body.find(line), std::string::npos);

  // Moves the clock exactly to the expiry. The checks below therefore also fix the boundary: at
  // that instant the override is already over.
  clock_->Advance(std::chrono::seconds(30));
  web::testing::FetchedPage expired = pages_.Get("/tracez");
  EXPECT_EQ(expired.status, 200);
  EXPECT_EQ(expired.body.find(kOverrideLine), std::string::npos) << expired.body;
  EXPECT_EQ(CurrentInterval().period, 1000u);
  EXPECT_EQ(CurrentInterval().expiration, std::nullopt);
}

// The reset query carries a duration and a period too, because the form submits its fields with
// either button. The first override uses period 1, so a return to 1000 can only come from the
// reset.
TEST_F(TracezPageTest, TheResetButtonEndsAnOverride) {
  ASSERT_EQ(pages_.Get("/tracez?duration=600s&samplingperiod=1&override=start").status, 200);
  web::testing::FetchedPage reset = pages_.Get("/tracez?duration=30s&samplingperiod=1000&override=reset");
  EXPECT_EQ(reset.status, 200);
  EXPECT_EQ(reset.body.find(kOverrideLine), std::string::npos) << reset.body;
  EXPECT_EQ(CurrentInterval().period, 1000u);
}

TEST_F(TracezPageTest, ARefusedRequestAnswersTheErrorPageAndChangesNothing) {
  // Puts period 9 in force first. If a refused request cleared the override the period would read
  // 1000, and if it were applied it could read 5; 9 shows that nothing changed.
  ASSERT_EQ(pages_.Get("/tracez?duration=60s&samplingperiod=9&override=start").status, 200);
  // Each body is compared in full. The percent-encoded brackets in the second query are decoded by
  // the server and must come back as entities, as must the quotes in the messages.
  const struct {
    const char* query;
    const char* body;
  } cases[] = {
      {"duration=30s&samplingperiod=5&override=Start",
       "<html>unknown override request Start; only &#34;Start&#34; and &#34;Reset&#34; are supported</html>"},
      {"override=%3Cscript%3E",
       "<html>unknown override request &lt;script&gt;; only &#34;Start&#34; and &#34;Reset&#34; are supported</html>"},
      {"samplingperiod=5&override=start", "<html>must enter duration to override sampling period</html>"},
      {"duration=5x&override=start", "<html>time: unknown unit &#34;x&#34; in duration &#34;5x&#34;</html>"},
  };
  for (const auto& c : cases) {
    web::testing::FetchedPage page = pages_.Get(std::string("/tracez?") + c.query);
    EXPECT_EQ(page.status, 400) << c.query;
    EXPECT_EQ(page.body, c.body) << c.query;
    EXPECT_EQ(web::testing::HtmlProblems(page.body), "") << c.query;
    EXPECT_EQ(CurrentInterval().period, 9u) << c.query;
  }
}

TEST(TracezTemplateTest, ARenderingFailureIsLogged) {
  const Tracez page(BuildErrorTemplate, [] {
    return web::Template<TracezData>("tracez", [](web::HtmlWriter& out, const TracezData&) {
      out.Html(web::SafeHtml::Constant("<html>"));
      return base::Error("boom");
    });
  });
  base::testutil::LogCapture log;
  web::BufferedResponse w;
  // An empty request asks for no override, so it reaches the main template.
  page.ServeHTTP(w, web::Request{});
  // The status stays 200 although rendering failed, because the handler picks it before the
  // template runs.
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "<html>");
  ASSERT_EQ(log.lines().size(), 1u);
  // The first character of a captured line is its severity, here W for warning.
  EXPECT_EQ(log.lines()[0][0], 'W');
  EXPECT_NE(log.lines()[0].find("Couldn't render tracez: boom"), std::string::npos) << log.lines()[0];
}

}  // namespace
}  // namespace debug::trace
