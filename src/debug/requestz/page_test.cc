/*
 * Drives the request-trace page over loopback HTTP and checks the HTML it returns. The fixture
 * serves the handler on two paths, one behind the "debugging" check and one without it, and puts a
 * fake clock under the package, so latencies and ages are exact numbers. A test opens traces,
 * advances the clock, finishes them and searches the page for the expected text. Link, Elapsed and
 * the host name are tested by direct calls. The registry outlives each test, so what a test
 * changes process-wide it also puts back, and its families carry its own name.
 */
#include "debug/requestz/page.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/rand/rand.h"
#include "base/testutil/log_capture.h"
#include "debug/halvanehttp/access.h"
#include "debug/requestz/page_args.h"
#include "debug/requestz/page_env.h"
#include "debug/requestz/registry.h"
#include "debug/requestz/trace.h"
#include "debug/requestz/trace_impl.h"
#include "debug/web/testing/loopback_pages.h"
#include "host/os/testing/fake_system.h"
#include "rpc/observability/policy/aclreg/testing/label_acls.h"

namespace debug::requestz {
namespace {

namespace acltest = rpc::observability::policy::aclreg::testing;
using std::chrono::milliseconds;
using std::chrono::seconds;
using web::testing::HtmlProblems;

// A payload or title that names itself.
class PageText final : public Printable {
 public:
  // Printed through String() alone, so the page takes the path that escapes the text.
  explicit PageText(std::string text) : text_(std::move(text)) {}
  std::string String() const override { return text_; }

 private:
  std::string text_;
};

Value PageValue(std::string text) { return std::make_shared<const PageText>(std::move(text)); }

// "/requestz" behind the "debugging" check and without it, on loopback, over a fake package
// clock; each test's families are its own.
class RequestzPageTest : public ::testing::Test {
 protected:
  // The members are already built here, so the server holds the mux before its two paths are
  // added; they only have to be there before the first Page call. The old clock is kept for the
  // destructor, since the package clock is shared by the whole process.
  RequestzPageTest() {
    DeclareOptions();
    old_clock_ = SetClockForTesting(clock_);
    mux_.Handle("/requestz", halvanehttp::LabelGuarded("debugging", Handler));
    mux_.Handle("/unguarded", Handler);
  }
  ~RequestzPageTest() override { SetClockForTesting(old_clock_); }

  // Families are never removed from the registry, so the running test's name keeps one test's
  // traces out of another's page. The suffix adds characters that a test name cannot hold.
  std::string Family(std::string_view suffix = "") const {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + std::string(suffix);
  }

  // The page at `query`, which must be well-formed HTML.
  std::string Page(const std::string& query, const std::string& path = "/requestz") {
    // The query is sent as given; a caller whose values hold reserved characters must encode them
    // first.
    const web::testing::FetchedPage page = pages_.Get(path + "?" + query);
    EXPECT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.header.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(HtmlProblems(page.body), "") << page.body;
    return page.body;
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<const base::Clock> old_clock_;
  base::rand::ScopedSeed seed_{88};
  acltest::ScopedLabelACL allow_{acltest::AllowAllLabelACL()};
  web::Mux mux_;
  web::testing::LoopbackPages pages_{mux_};
};

// The traces start at 0, 1 and 2 s and the page is read at 3 s, so their ages are 3, 2 and 1 s.
// With num=2 the cut falls on the youngest.
TEST_F(RequestzPageTest, ActiveTracesLongestRunningFirstAndCut) {
  std::vector<Trace*> open;
  for (const char* method : {"op_oldest", "op_middle", "op_newest"}) {
    open.push_back(New(Family(), method));
    clock_->Advance(seconds(1));
  }
  const std::string all = Page("fam=" + Family() + "&b=-1");
  EXPECT_NE(all.find("[3 active]"), std::string::npos);
  EXPECT_NE(all.find("Active Requests"), std::string::npos);
  const std::size_t oldest = all.find("op_oldest"), middle = all.find("op_middle"), newest = all.find("op_newest");
  // Only the last position is checked for npos: if the other two were missing, the comparisons
  // below would fail, because npos is the largest value.
  ASSERT_NE(newest, std::string::npos);
  EXPECT_LT(oldest, middle);
  EXPECT_LT(middle, newest);
  EXPECT_NE(all.find("3.000000"), std::string::npos) << "the oldest has run 3 s so far";
  EXPECT_EQ(all.find("[Skiro/Summary]"), std::string::npos) << "active traces have no traced view";

  const std::string two = Page("fam=" + Family() + "&b=-1&num=2");
  EXPECT_NE(two.find("Showing 2 of 3 traces."), std::string::npos) << two;
  EXPECT_NE(two.find("op_middle"), std::string::npos);
  EXPECT_EQ(two.find("op_newest"), std::string::npos);
  EXPECT_NE(two.find("num=-1"), std::string::npos) << "the show-all link";
  // Finishing takes the traces off the active list and gives up the references that New handed to
  // the test.
  for (Trace* t : open) t->Finish();
}

TEST_F(RequestzPageTest, ASpanIdSelectsItsTraceAndFillsTheFamily) {
  Trace* t = New(Family(), "op_by_span");
  // Trace id 0 leaves the trace untraced, so no traced bucket holds it and only the plain bucket
  // has to let it go later. Span id 31 is 0x1f.
  t->SetSkiroInfo(0, 31);
  const std::string found = Page("rid=0x1f&exp=1");
  EXPECT_NE(found.find("Family: " + Family()), std::string::npos) << found;
  EXPECT_NE(found.find("op_by_span"), std::string::npos);
  EXPECT_NE(Page("rid=31").find("op_by_span"), std::string::npos) << "decimal too";
  // A zero or unreadable id counts as no selection at all, so the page shows neither a family nor
  // the message for an id that was not found.
  for (const char* none : {"rid=0", "rid=0x", "rid=zz"}) {
    const std::string page = Page(none);
    EXPECT_EQ(page.find("Family: "), std::string::npos) << none;
    EXPECT_EQ(page.find("No trace found"), std::string::npos) << none;
  }
  t->Finish();
  clock_->Advance(seconds(1));
  // Each trace finishes 200 ms after the one before, more than the longest admission gap of 150
  // ms, so all ten are admitted. A bucket keeps ten, so the tenth drops the trace with the span
  // id, which had finished after 0 ms.
  for (int i = 0; i < 10; ++i) {  // pushes it out of bucket 0, which releases it
    Trace* other = New(Family(), "Other");
    clock_->Advance(milliseconds(200));
    other->Finish();
  }
  EXPECT_NE(Page("rid=0x1f").find("No trace found with id 000000000000001f"), std::string::npos);
}

TEST_F(RequestzPageTest, HistogramsAndBucketsBeyondThem) {
  Trace* t = New(Family(), "Measured");
  clock_->Advance(milliseconds(3));
  t->Finish();
  // The bucket numbers 9 to 11 select the latency histograms, not lists of traces.
  const struct {
    int bucket;
    const char* window;
  } windows[] = {{9, "last minute"}, {10, "last hour"}, {11, "all time"}};
  for (const auto& w : windows) {
    const std::string page = Page("fam=" + Family() + "&b=" + std::to_string(w.bucket));
    EXPECT_NE(page.find("Latency (in microseconds) of " + Family() + " over the " + w.window), std::string::npos)
        << page;
  }
  const std::string beyond = Page("fam=" + Family() + "&b=12");
  EXPECT_EQ(beyond.find("Latency"), std::string::npos);
  EXPECT_EQ(beyond.find("Family: "), std::string::npos);
  EXPECT_NE(beyond.find(Family()), std::string::npos) << "the table still lists the family";
  // The empty string leaves out the bucket parameter: a family alone selects nothing.
  for (const char* bad : {"&b=-2", "&b=x", ""}) {
    EXPECT_EQ(Page("fam=" + Family() + bad).find("Family: "), std::string::npos) << bad;
  }
}

// Both traces start together and end at 150 and 350 ms, so both belong in bucket 2. The 200 ms
// between the ends exceeds the longest admission gap, so the second is not turned away.
TEST_F(RequestzPageTest, TracedBucketsAndTheViewSwitches) {
  Trace* traced = New(Family(), "op_traced");
  traced->SetSkiroInfo(0xabc, 0xdef);
  Trace* plain = New(Family(), "op_plain");
  clock_->Advance(milliseconds(150));
  traced->Finish();
  clock_->Advance(milliseconds(200));
  plain->Finish();

  const std::string skiro = Page("fam=" + Family() + "&b=2&rtraced=1");
  EXPECT_NE(skiro.find(">op_traced</a>"), std::string::npos) << "a finished traced request links to the viewer";
  EXPECT_EQ(skiro.find("op_plain"), std::string::npos);
  EXPECT_NE(skiro.find("[Skiro/Summary]"), std::string::npos);
  EXPECT_EQ(skiro.find("[Skiro/Summary]</a>"), std::string::npos) << "the current view is no link";
  EXPECT_NE(skiro.find("[Normal/Summary]</a>"), std::string::npos);
  EXPECT_NE(skiro.find("trace_id=0x0000000000000abc"), std::string::npos) << skiro;
  EXPECT_NE(skiro.find("id=0x0000000000000def"), std::string::npos);
  EXPECT_NE(skiro.find("rpc_duration=0.150000"), std::string::npos);

  const std::string normal = Page("fam=" + Family() + "&b=2");
  EXPECT_NE(normal.find("op_plain"), std::string::npos);
  // Finished traces are ordered by their end, 350 ms before 150 ms, though both started at the
  // same time.
  EXPECT_LT(normal.find("op_plain"), normal.find("op_traced")) << "the latest end first";
}

// Link takes key and value pairs, lays them over the settings of the Args and writes the keys in
// alphabetical order. The Args stay as they were: exp=1 from the first link is gone in the third.
TEST_F(RequestzPageTest, LinksKeepTheSettingsAndChangeWhatTheyName) {
  Args a;
  a.Family = "X";
  a.Bucket = 3;
  EXPECT_EQ(a.Link("exp", true), "/requestz?b=3&exp=1&fam=X");
  EXPECT_EQ(a.Link("exp", true, "rtraced"), "/requestz?b=3&exp=1&fam=X") << "a trailing key is ignored";
  EXPECT_EQ(a.Link("rtraced", true, "num", 2), "/requestz?b=3&fam=X&num=2&rtraced=1");
  EXPECT_EQ(a.Link("rtraced", true, "b", -1), "/requestz?b=-1&fam=X") << "no traced view of active traces";
  // The keys rfamily and rtype set the same parameters as fam and b, and the ampersand in the
  // value is escaped so that it does not start a new parameter.
  EXPECT_EQ(a.Link("rfamily", std::string("a&b"), "rtype", 0), "/requestz?b=0&fam=a%26b");
  // The child writes a stack dump; a forked copy of this threaded process can hang in it (it does
  // under AddressSanitizer), so the death test runs in a fresh process of its own.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(a.Link("bogus", 1), "unknown Link key bogus");
  // The style is a process-wide flag, so the later tests get the old one back.
  GTEST_FLAG_SET(death_test_style, style);
}

// One active trace holds a sensitive and a plain event. The sensitive one is hidden first by the
// request parameter and then by the label checker inside a cluster task, and the plain one must
// survive the redaction.
TEST_F(RequestzPageTest, SensitivePayloadsHiddenOnRequestAndByTheClusterChecker) {
  Trace* t = New(Family(), "Payloads");
  t->LazyLog(PageValue("secret-payload"), true);
  t->LazyLog(PageValue("plain-payload"), false);
  const std::string query = "fam=" + Family() + "&b=-1&exp=1";

  const std::string shown = Page(query);
  EXPECT_NE(shown.find("secret-payload"), std::string::npos);
  EXPECT_EQ(shown.find("RPC payloads will not be shown"), std::string::npos);

  const std::string hidden = Page(query + "&show_sensitive=0");
  EXPECT_EQ(hidden.find("secret-payload"), std::string::npos);
  EXPECT_NE(hidden.find("plain-payload"), std::string::npos);
  EXPECT_NE(hidden.find("<em>[redacted]</em>"), std::string::npos);
  EXPECT_NE(hidden.find("RPC payloads will not be shown: the show_sensitive request parameter is set to 0."),
            std::string::npos);

  {
    // Only the cluster fact changes; passing UnderTest() keeps the other as it is.
    const std::function<void()> restore = SetEnvFactsForTesting(/*cluster_task=*/true, UnderTest());
    acltest::ScopedLabelACL fail_closed(nullptr);  // the default checker refuses
    // The path without the check is needed here: on the guarded one a refusing checker answers 403
    // before any page is built, so the page's own redaction would not be seen.
    const std::string in_task = Page(query, "/unguarded");
    EXPECT_EQ(in_task.find("secret-payload"), std::string::npos);
    EXPECT_NE(in_task.find("RPC payloads will not be shown: " +
                           std::string(rpc::observability::policy::aclreg::kNoLabelACLText) + "."),
              std::string::npos)
        << in_task;
    // Overrides the refusing checker until the block ends; the two are then undone in reverse
    // order.
    acltest::ScopedLabelACL allowed(acltest::AllowAllLabelACL());
    EXPECT_NE(Page(query, "/unguarded").find("secret-payload"), std::string::npos);
    // Nothing else puts the facts back, so the checks above are EXPECTs, which carry on to this
    // call after a failure.
    restore();
  }
  t->Finish();
}

TEST_F(RequestzPageTest, ARefusedRequestGets403AndOneLine) {
  acltest::ScopedLabelACL deny(acltest::DenyingLabelACL("user x lacks debugging"));
  const web::testing::FetchedPage page = pages_.Get("/requestz?fam=x&b=0");
  EXPECT_EQ(page.status, 403);
  EXPECT_EQ(page.body, "user x lacks debugging\n");
}

// Puts markup characters into the family, method, title and event text. None may reach the page
// raw, and the page must still parse.
TEST_F(RequestzPageTest, HostileNamesAreEscaped) {
  const std::string family = Family("<script>\"&");
  Trace* t = New(family, "<script>alert(\"m&\")</script>");
  t->SetLazyTitle(PageValue(" <b>title & \"quote\""));
  t->Printf("event <script>&\"");
  t->SetSkiroInfo(0x1, 0x2);
  // 60 ms puts the trace into bucket 1, the one the query asks for.
  clock_->Advance(milliseconds(60));
  t->Finish();
  // The family name holds an ampersand and a quote, so the query is built by the encoder; joined
  // by hand, it would be cut at the ampersand.
  cloud::platform::url::Values q;
  q.Set("fam", family);
  q.Set("b", "1");
  q.Set("exp", "1");
  const std::string page = Page(q.Encode());
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_NE(page.find("&lt;script&gt;alert(&#34;m&amp;&#34;)&lt;/script&gt;"), std::string::npos) << page;
  EXPECT_NE(page.find("event &lt;script&gt;&amp;&#34;"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;title &amp; &#34;quote&#34;"), std::string::npos);
  // The status table lists the families of the whole process, so the hostile name has to be
  // escaped there as well.
  EXPECT_EQ(HtmlProblems(StatusTableHTML().str()), "");
  EXPECT_NE(StatusTableHTML().str().find(">HostileNamesAreEscaped&lt;script&gt;&#34;&amp;</td>"), std::string::npos)
      << StatusTableHTML().str();
}

// Below one second the leading zeros turn into spaces of the same width: 1234 microseconds is
// 0.001234 and prints as " .  1234". From one second on, the zeros stay.
TEST(RequestzPageTexts, ElapsedLinesUpSmallValues) {
  const struct {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {
      {std::chrono::microseconds(1234), " .  1234"},
      {milliseconds(250), " .250000"},
      {std::chrono::nanoseconds(0), " .      "},
      {milliseconds(1500), "1.500000"},
      {seconds(12), "12.000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Elapsed(c.d), c.text) << c.d.count();
}

TEST(RequestzPageTexts, TheShortHostNameAndAFailingHostName) {
  // The failing case comes last on purpose of its result: the name loaded before it is "plain", so
  // an empty answer shows that a failed read clears the old name.
  const struct {
    base::Result<std::string> host;
    const char* short_name;
  } cases[] = {
      {std::string("abc12.prod.example.com"), "abc12"},
      {std::string(".hidden.example"), ".hidden.example"},
      {std::string("plain"), "plain"},
      {base::Fail(base::Error("uname: no such host")), ""},
  };
  for (const auto& c : cases) {
    host::os::testing::FakeSystem fake;
    fake.hostname = c.host;
    host::os::testing::ScopedSystem use(fake);
    // Made anew for each case and before the load, so the lines counted below come from this load
    // alone.
    base::testutil::LogCapture log;
    LoadPageEnvironment();
    EXPECT_EQ(ShortHostName(), c.short_name);
    const std::vector<std::string> lines = log.lines();
    if (c.host) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with("W")) << lines[0];
      EXPECT_NE(lines[0].find("requestz: cannot read the host name: uname: no such host"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace debug::requestz
