/*
 * Tests what the listing page shows, what monitor hooks are told and what Init() leaves on the
 * default page table. Most tests give the Handler a Mux of its own, so that they share only the
 * process-wide hook list. The last one works on the default table and therefore looks for
 * particular entries instead of comparing the whole set.
 */
#include "debug/halvanehttp/handler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "debug/halvanehttp/init.h"
#include "debug/help/help.h"
#include "debug/web/testing/loopback_pages.h"
#include "base/testutil/log_capture.h"
#include "rpc/observability/policy/aclreg/testing/label_acls.h"

namespace debug::halvanehttp {
namespace {

namespace acltest = rpc::observability::policy::aclreg::testing;

void EmptyPage(web::ResponseWriter&, const web::Request&) {}

TEST(Httpz, ListsEveryPatternMarksSubtreesAndExternalPagesAndEscapes) {
  web::Mux mux;
  Handler handler(mux);
  handler.HandleDebugging("/requestz", EmptyPage);
  handler.HandleDebugging("/statusz/", EmptyPage);
  handler.HandleExternal("/healthz", EmptyPage);
  // Goes straight on the Mux with characters that are special in HTML: the listing must escape it
  // and, as it has no mark, call it internal.
  mux.Handle("/<script>&\"", EmptyPage);
  // The listing page is a registered pattern too, so it must contain a row for itself.
  mux.Handle("/httpz", [&handler](web::ResponseWriter& w, const web::Request& r) { handler.HTTPZHandler(w, r); });
  web::testing::LoopbackPages pages(mux);
  web::testing::FetchedPage page = pages.Get("/httpz");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(web::testing::HtmlProblems(page.body), "");
  EXPECT_NE(page.body.find("<title>httpz</title>"), std::string::npos);
  EXPECT_NE(page.body.find("<h1>httpz</h1>"), std::string::npos);
  // Each row is searched for separately, so the order of the rows is not tested.
  for (const char* row : {
           "<tr><td>/&lt;script&gt;&amp;&#34;</td><td>internal</td></tr>",
           "<tr><td>/healthz</td><td><b>externally accessible</b></td></tr>",
           "<tr><td>/httpz</td><td>internal</td></tr>",
           "<tr><td>/requestz</td><td>internal</td></tr>",
           "<tr><td>/statusz/...</td><td>internal</td></tr>",
       }) {
    EXPECT_NE(page.body.find(row), std::string::npos) << row << "\n" << page.body;
  }
}

TEST(Httpz, ATemplateFailureIsLogged) {
  web::Mux mux;
  // This template builds and fails only when executed; the builder in the death test below fails
  // already in the constructor.
  Handler handler(mux, [] {
    return web::Template<HttpzPage>("httpz", [](web::HtmlWriter&, const HttpzPage&) { return base::Error("boom"); });
  });
  base::testutil::LogCapture log;
  web::BufferedResponse w;
  handler.HTTPZHandler(w, web::Request{});
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("httpz: Failed executing template: boom"), std::string::npos) << log.lines()[0];
}

TEST(HttpzDeathTest, ATemplateThatCannotBeBuiltPanics) {
  web::Mux mux;
  EXPECT_DEATH(Handler(mux, []() -> base::Result<web::Template<HttpzPage>> { return base::Fail(base::Error("httpz: bad")); }),
               "panic: httpz: bad");
}

// Kept out of line so that it has a stack frame of its own for the test to find by name in
// CallerText.
[[gnu::noinline]] void RegisterTheMonitoredPages(Handler& handler) {
  handler.HandleDebugging("/one", EmptyPage);
  handler.HandleDebuggingOrLocalNode("/two", EmptyPage);
}

TEST(HandleMonitors, SeeEachGuardedRegistrationWithItsRegisteringFunction) {
  std::vector<HandleMonitorInfo> first, second;
  // Both hooks hold references to local vectors, so they must be removed before the test returns.
  const int a = AddHandleMonitor([&first](const HandleMonitorInfo& info) { first.push_back(info); });
  const int b = AddHandleMonitor([&second, &first](const HandleMonitorInfo& info) {
    // The first hook has already stored the current page and this one has not: at "/one" 0 + 1
    // equals 1, at "/two" 1 + 1 equals 2.
    EXPECT_EQ(second.size() + 1, first.size());  // hooks run in the order they were added
    second.push_back(info);
  });
  web::Mux mux;
  Handler handler(mux);
  RegisterTheMonitoredPages(handler);
  RemoveHandleMonitor(a);
  RemoveHandleMonitor(b);
  // Registered after both removals, so the counts of 2 below also prove that removed hooks stay
  // silent.
  handler.HandleDebugging("/three", EmptyPage);

  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(first[0].API, "HandleDebugging");
  EXPECT_EQ(first[0].Pattern, "/one");
  EXPECT_EQ(first[1].API, "HandleDebuggingOrLocalNode");
  EXPECT_EQ(first[1].Pattern, "/two");
  for (const HandleMonitorInfo& info : first) {
    EXPECT_FALSE(info.DefaultHandler);
    EXPECT_TRUE(info.CallerText.starts_with("thread ")) << info.CallerText;
    // The text starts at the registering function, below the header line.
    const std::size_t frame = info.CallerText.find('\n') + 1;
    // Cuts out the line after the header. In "thread 1\nF (x)\nG" the first line break is at 8, so
    // frame is 9; the next is at 14, which gives the length 5 and the text "F (x)".
    const std::string first_frame = info.CallerText.substr(frame, info.CallerText.find('\n', frame) - frame);
    EXPECT_NE(first_frame.find("RegisterTheMonitoredPages"), std::string::npos) << info.CallerText;
  }
}

TEST(HalvanehttpInit, RegistersItsPagesOnTheDefaultTableWithHelpEntries) {
  // Needed for "/helpz", which the Init() of this package does not register.
  help::Init();
  std::vector<HandleMonitorInfo> seen;
  const int id = AddHandleMonitor([&seen](const HandleMonitorInfo& info) { seen.push_back(info); });
  Init();
  RemoveHandleMonitor(id);
  // One entry only: "/httpz" goes straight to the Mux and so reaches no hook.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Pattern, "/rateaclz");
  EXPECT_TRUE(seen[0].DefaultHandler);

  const std::vector<std::string> patterns = web::DefaultMux().Patterns();
  for (const char* p : {"/helpz", "/httpz", "/rateaclz"}) {
    EXPECT_NE(std::find(patterns.begin(), patterns.end(), p), patterns.end()) << p;
  }
  // Other packages' entries may already be there when the tests share one process.
  std::vector<std::string> urls;
  for (const help::Entry& e : help::DefaultIndex().Entries()) urls.push_back(e.url);
  for (const char* url : {"/helpz", "/httpz", "/rateaclz"}) {
    // Counting instead of finding makes a doubled help entry fail as well.
    EXPECT_EQ(std::count(urls.begin(), urls.end(), url), 1) << url;
  }

  web::testing::LoopbackPages pages(web::DefaultMux());
  // No checker is installed yet, so the default one refuses.
  EXPECT_EQ(pages.Get("/rateaclz").status, 403);
  {
    acltest::ScopedLabelACL allow(acltest::AllowAllLabelACL());
    web::testing::FetchedPage rateaclz = pages.Get("/rateaclz");
    EXPECT_EQ(rateaclz.status, 200);
    EXPECT_NE(rateaclz.body.find("<title>/rateaclz</title>"), std::string::npos);
    EXPECT_NE(rateaclz.body.find("fail open"), std::string::npos);
    EXPECT_EQ(web::testing::HtmlProblems(rateaclz.body), "");
  }
  // The allowing checker is gone here: these two pages must answer without a label check.
  for (const char* path : {"/httpz", "/helpz"}) {
    web::testing::FetchedPage page = pages.Get(path);
    EXPECT_EQ(page.status, 200) << path;
    EXPECT_EQ(web::testing::HtmlProblems(page.body), "") << path;
    EXPECT_NE(page.body.find("/rateaclz"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace debug::halvanehttp
