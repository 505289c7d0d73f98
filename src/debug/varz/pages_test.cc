/*
 * Fetches the pages over loopback and compares status, content type and body. The fixture serves a
 * registry of its own with three variables, but the options belong to the whole process, so its
 * destructor puts back the ones the tests change. CheckPages sends its cases in order, which
 * matters because one request may change an option that a later check reads. Other tests cover the
 * HTML output, the icon link, a counter that changes during reads, and Init.
 */
#include "debug/varz/pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/flag/flag.h"
#include "debug/varz/guard.h"
#include "debug/varz/init.h"
#include "debug/web/testing/loopback_pages.h"
#include "host/deployment/testing/values.h"
#include "rpc/observability/policy/aclreg/testing/label_acls.h"

namespace debug::varz {
namespace {

namespace acltest = rpc::observability::policy::aclreg::testing;

// Wraps an Int instead of deriving from it, so clone returns a plain Int that has no description.
class DocumentedInt final : public Var, public Docer {
 public:
  explicit DocumentedInt(std::string doc) : doc_(std::move(doc)) {}
  std::string String() const override { return std::to_string(i.Get()); }
  std::unique_ptr<Var> clone() const override { return i.clone(); }
  std::string Doc() const override { return doc_; }
  Int i;

 private:
  std::string doc_;
};

// "/varz" over a registry of its own and "/flagz", on loopback; the options "x" and "y" to change.
class VarzPagesTest : public ::testing::Test {
 protected:
  VarzPagesTest() {
    // A fixture is constructed for each test, but the options are shared by the process, so only
    // the first construction declares them.
    static std::once_flag declared;
    std::call_once(declared, [] {
      DeclareOptions();
      base::flag::Int("halvane3/debug/varz_test.init", "x", 1, "an option the tests change");
      base::flag::Int("halvane3/debug/varz_test.init", "y", 2, "another option the tests change");
    });
    // Binds the fixture's registry, not the process's, so the listings hold exactly the three
    // variables published below.
    mux_.Handle("/varz", [this](web::ResponseWriter& w, const web::Request& r) { ServeVarz(registry_, w, r); });
    mux_.Handle("/flagz", FlagzHandler);
    // This order is not alphabetical, which lets the listings prove that registration order is
    // kept. The third variable is never set and shows 0, and its name has characters that HTML
    // must escape.
    registry_.Publish("a", a_);
    registry_.Publish("rpc-b", b_);
    registry_.Publish("c<&>", c_);
    a_.Set(5);
    b_.i.Set(7);
  }
  ~VarzPagesTest() override {
    // Set returns an error that tests true on failure, so EXPECT_FALSE here means that the option
    // was put back.
    for (const char* name : {"varz_can_set_cmdline_flags", "flagz_can_set_cmdline_flags"}) {
      EXPECT_FALSE(base::flag::Set(name, "false"));
    }
    EXPECT_FALSE(base::flag::Set("flagz_enabled_flags", ""));
    EXPECT_FALSE(base::flag::Set("flagz_disabled_flags", ""));
    EXPECT_FALSE(base::flag::Set("x", "1"));
    EXPECT_FALSE(base::flag::Set("y", "2"));
  }
  static void Option(std::string_view name, std::string_view value) {
    // On failure ASSERT_FALSE leaves only this helper; the calling test carries on.
    ASSERT_FALSE(base::flag::Set(name, value)) << name;
  }
  // REQUIRES: `name` is a declared option, since Lookup gives null for an unknown one.
  static std::string Value(std::string_view name) { return base::flag::Lookup(name)->value->String(); }

  Int a_;
  DocumentedInt b_{"rpc <b> count"};
  Int c_;
  Registry registry_;
  web::Mux mux_;
  // Declared last and so destroyed first, before the table, registry and variables that the
  // handlers reach.
  web::testing::LoopbackPages pages_{mux_};
};

struct PageCase {
  const char* path;
  int status;
  const char* content_type;
  const char* body;  // the whole body, or for the error page the start of the message it shows
};

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";

void CheckPages(const web::testing::LoopbackPages& pages, std::initializer_list<PageCase> cases) {
  for (const PageCase& c : cases) {
    const web::testing::FetchedPage page = pages.Get(c.path);
    EXPECT_EQ(page.status, c.status) << c.path;
    EXPECT_EQ(page.header.Get("Content-Type"), c.content_type) << c.path;
    if (c.status == 500) {
      EXPECT_EQ(page.header.Get("X-Content-Type-Options"), "nosniff") << c.path;
      EXPECT_NE(page.body.find("<title>Error</title>"), std::string::npos) << c.path;
      EXPECT_NE(page.body.find(std::string("<pre>") + c.body), std::string::npos) << c.path << page.body;
    } else {
      EXPECT_EQ(page.body, c.body) << c.path;
    }
    // The string_view makes this compare the characters; two const char* values would compare
    // addresses.
    if (std::string_view(c.content_type) == kHtml) {
      EXPECT_EQ(web::testing::HtmlProblems(page.body), "") << c.path;
    }
  }
}

// Both page switches are on, so the refused changes below come from the label check; this test
// installs no ACL of its own.
TEST_F(VarzPagesTest, UnderTheDefaultCheckerNothingChanges) {
  Option("flagz_can_set_cmdline_flags", "true");
  Option("varz_can_set_cmdline_flags", "true");
  // "%60" decodes to a backquote, so that pattern cannot be quoted in backquotes and appears in
  // double quotes. The triple a{100} stands for 100 * 100 * 100 = 1,000,000 copies and has to be
  // refused; the case leaves the reason after the colon open.
  CheckPages(pages_, {
      {"/varz?flag=x&var=a", 500, kHtml, "Can specify only one of &#39;var=&#39; or &#39;varregexp=&#39; or &#39;flag=&#39; parameters"},
      {"/varz?var=a&varregexp=a", 500, kHtml, "Can specify only one of &#39;var=&#39; or &#39;varregexp=&#39; or &#39;flag=&#39; parameters"},
      {"/varz?value=3", 500, kHtml, "Cannot set variables"},
      {"/varz?flag=x&value=3", 500, kHtml, "Setting flag value is disallowed due to LabelACL."},
      {"/flagz?flag=x&value=3", 500, kHtml, "Setting flag value is disallowed due to LabelACL."},
      {"/flagz?flag=nope", 500, kHtml, "Flag nope not found"},
      {"/varz?flag=nope", 500, kHtml, "Flag nope not found"},
      {"/varz?varregexp=a(", 500, kHtml, "Regexp `a(` failed to compile: missing ): a("},
      {"/varz?varregexp=%60(", 500, kHtml, "Regexp &#34;`(&#34; failed to compile: missing ): `("},
      {"/varz?varregexp=(a%7B1000%7D)%7B1000%7D", 500, kHtml,
       "Regexp `(a{1000}){1000}` failed to compile: invalid repetition size: {1000}"},
      {"/varz?varregexp=((a%7B100%7D)%7B100%7D)%7B100%7D", 500, kHtml,
       "Regexp `((a{100}){100}){100}` failed to compile: "},
      {"/flagz?flag=x", 200, kText, "1\n"},
      {"/varz?flag=y", 200, kText, "2\n"},
      {"/varz?output=text&var=nope", 200, kText, "(Variable not found)\n"},
  });
  EXPECT_EQ(Value("x"), "1");
}

TEST_F(VarzPagesTest, ADenyingCheckerAndTheGuardsRefuseChanges) {
  {
    acltest::ScopedLabelACL deny(acltest::DenyingLabelACL("user u lacks admin"));
    // With this page's switch on, the refusal can only come from the denying ACL.
    Option("flagz_can_set_cmdline_flags", "true");
    CheckPages(pages_, {{"/flagz?flag=x&value=3", 500, kHtml, "Setting flag value is disallowed due to LabelACL."}});
  }
  // From here the label check passes, so each refusal comes from a guard or from setting the
  // option.
  acltest::ScopedLabelACL allow(acltest::AllowAllLabelACL());
  Option("flagz_can_set_cmdline_flags", "false");
  CheckPages(pages_, {
      {"/flagz?flag=x&value=3", 500, kHtml, "Setting flag value is disallowed."},
      {"/varz?flag=x&value=3", 500, kHtml, "Setting flag value is disallowed."},
  });
  Option("flagz_can_set_cmdline_flags", "true");
  // "flagfile" is refused even with the switch on. The other two cases get past the guard and fail
  // in Set: one has an unknown name, the other a value that is not an integer.
  CheckPages(pages_, {
      {"/flagz?flag=flagfile&value=%2Ftmp%2Fx", 500, kHtml, "Setting flag value is disallowed."},
      {"/flagz?flag=nope&value=3", 500, kHtml, "(Command-line flag does not exist.)"},
      {"/flagz?flag=x&value=three", 500, kHtml, "(Command-line flag does not exist.)"},
  });
  // "all" in the disabled list overrides the switch, which is still on.
  Option("flagz_disabled_flags", "all");
  CheckPages(pages_, {{"/flagz?flag=x&value=3", 500, kHtml, "Setting flag value is disallowed."}});
  Option("flagz_disabled_flags", "");
  // With an enabled list, the two listed options can change and an unlisted one is refused, here
  // the very switch that would open "/varz" to changes.
  Option("flagz_enabled_flags", "x,y");
  CheckPages(pages_, {
      {"/flagz?flag=x&value=3", 200, kText, "x set to 3\n"},
      {"/flagz?flag=y&value=4", 200, kText, "y set to 4\n"},
      {"/flagz?flag=varz_can_set_cmdline_flags&value=true", 500, kHtml, "Setting flag value is disallowed."},
  });
  // Reads the options directly, so the replies alone are not taken as proof of a change or a
  // refusal.
  EXPECT_EQ(Value("x"), "3");
  EXPECT_EQ(Value("y"), "4");
  EXPECT_EQ(Value("varz_can_set_cmdline_flags"), "false");
}

TEST_F(VarzPagesTest, EachPageChangesAnOptionUnderItsOwnSwitch) {
  acltest::ScopedLabelACL allow(acltest::AllowAllLabelACL());
  Option("flagz_can_set_cmdline_flags", "true");
  // Only the "/flagz" switch is on, so the same option changes through one page and is refused
  // through the other, leaving x at 3.
  CheckPages(pages_, {
      {"/flagz?flag=x&value=3", 200, kText, "x set to 3\n"},
      {"/varz?flag=x&value=4", 500, kHtml, "Setting flag value is disallowed."},
  });
  EXPECT_EQ(Value("x"), "3");
  Option("varz_can_set_cmdline_flags", "true");
  // The reply from "/varz" has no line break at its end, unlike the one from "/flagz", and the
  // whole body is compared.
  CheckPages(pages_, {{"/varz?flag=x&value=4", 200, kText, "x set to 4"}});
  EXPECT_EQ(Value("x"), "4");
}

TEST_F(VarzPagesTest, ListsVariablesAndOptions) {
  // The encoded pattern decodes to "^(c|rpc-)", which leaves out "a" and keeps registration order.
  // The last case asks for a single name and gets its value without the name.
  CheckPages(pages_, {
      {"/varz?output=text", 200, kText, "a 5\nrpc-b 7\nc<&> 0\n"},
      {"/varz?output=text&var=a:nope:", 200, kText, "a 5\nnope (Variable not found)\n"},
      {"/varz?output=text&varregexp=%5E(c%7Crpc-)", 200, kText, "rpc-b 7\nc<&> 0\n"},
      {"/varz?output=text&var=rpc-b", 200, kText, "7\n"},
  });
  const web::testing::FetchedPage all = pages_.Get("/varz");
  EXPECT_EQ(all.header.Get("Content-Type"), kHtml);
  EXPECT_EQ(web::testing::HtmlProblems(all.body), "");
  EXPECT_NE(all.body.find("<title>All Variables</title>"), std::string::npos);
  EXPECT_NE(all.body.find("<b>a</b> 5<br>\n<b>rpc-b</b> 7<br>\n<b>c&lt;&amp;&gt;</b> 0<br>\n</tt>\n</body></html>\n"),
            std::string::npos)
      << all.body;
  // "." matches every name that is not empty, so all three variables pass through the pattern
  // branch. "a" has no description and keeps the plain form even under "htmldoc".
  const web::testing::FetchedPage doc = pages_.Get("/varz?output=htmldoc&varregexp=.");
  EXPECT_EQ(web::testing::HtmlProblems(doc.body), "");
  EXPECT_NE(doc.body.find("<title>Matching Variables</title>"), std::string::npos);
  EXPECT_NE(doc.body.find("<b>a</b> 5<br>\n<span><b>rpc-b</b><div>rpc &lt;b&gt; count</div></span>&nbsp;7<br>\n"),
            std::string::npos)
      << doc.body;
  const web::testing::FetchedPage one = pages_.Get("/varz?var=c%3C%26%3E");
  EXPECT_NE(one.body.find("<title>Variables: c&lt;&amp;&gt;</title>"), std::string::npos) << one.body;
  EXPECT_EQ(web::testing::HtmlProblems(one.body), "");

  // "/flagz" lists the options without parameters, while "/varz" needs `flag` present but empty.
  for (const char* path : {"/flagz", "/varz?flag="}) {
    const web::testing::FetchedPage options = pages_.Get(path);
    EXPECT_EQ(options.header.Get("Content-Type"), kText);
    // The line breaks on both sides make the search match whole lines; a bare "--x=1" would also
    // be found in "--x=10".
    const std::size_t x = options.body.find("\n--x=1\n"), y = options.body.find("\n--y=2\n");
    const std::size_t enabled = options.body.find("\n--flagz_enabled_flags=\n");
    ASSERT_NE(x, std::string::npos) << path;
    ASSERT_NE(enabled, std::string::npos) << path;
    EXPECT_LT(enabled, x);
    EXPECT_LT(x, y);
  }
}

// The head links the deployment's shortcut icon, escaped for its attribute.
TEST_F(VarzPagesTest, TheHeadLinksTheDeploymentsIcon) {
  // Starts from the values in force and changes only the icon, whose "&" and quotes would break
  // the attribute if left unescaped.
  host::deployment::Values values = host::deployment::Get();
  values.debug_page_icon = "https://static.example.test/icon.ico?a=1&b=\"2\"";
  host::deployment::testing::ScopedValues use(values);
  const web::testing::FetchedPage page = pages_.Get("/varz");
  const std::string link =
      "<link rel=\"shortcut icon\" href=\"https://static.example.test/icon.ico?a=1&amp;b=&#34;2&#34;\">";
  EXPECT_NE(page.body.find(link), std::string::npos)
      << page.body;
  EXPECT_EQ(web::testing::HtmlProblems(page.body), "");
}

// A page reads a counter while another thread changes it.
TEST_F(VarzPagesTest, APageReadsACounterThatAnotherThreadChanges) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) a_.Add(1);
  });
  // The count depends on timing, so only the status is checked. EXPECT_EQ lets a failed check go
  // on to the join; leaving the test with the thread unjoined would end the process.
  for (int n = 0; n < 20; ++n) EXPECT_EQ(pages_.Get("/varz?output=text&var=a").status, 200);
  stop.store(true);
  writer.join();
}

// Uses no fixture, because Init works on the process-wide table. Only the registrations are
// checked and no page is fetched.
TEST(VarzInit, RegistersBothPagesOnTheDefaultTable) {
  Init();
  const std::vector<std::string> patterns = web::DefaultMux().Patterns();
  EXPECT_NE(std::ranges::find(patterns, "/varz"), patterns.end());
  EXPECT_NE(std::ranges::find(patterns, "/flagz"), patterns.end());
}

}  // namespace
}  // namespace debug::varz
