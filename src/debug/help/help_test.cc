/*
 * Checks the help index through the page it renders, in most tests fetched over loopback and in
 * one written into a buffered response. The page tests fill an Index of their own rather than the
 * process's, wrap it in HelpzPages and look for exact HTML in the answer. The failure tests hand
 * the Index constructor a builder in place of the real one: one builder fails while rendering, the
 * other while building.
 */
#include "debug/help/help.h"

#include <gtest/gtest.h>

#include "debug/web/testing/loopback_pages.h"
#include "base/testutil/log_capture.h"

namespace debug::help {
namespace {

// Serves `index` as "/helpz" on a page table of its own.
struct HelpzPages {
  explicit HelpzPages(const Index& index) {
    // The handler keeps a reference, so the index must outlive this object; the tests declare it
    // first.
    mux.Handle("/helpz", [&index](web::ResponseWriter& w, const web::Request& r) { index.ServeHTTP(w, r); });
  }
  // Must stay ahead of pages, which is constructed from it.
  web::Mux mux;
  web::testing::LoopbackPages pages{mux};
};

TEST(Helpz, ListsTheEntriesSortedByURLAsWellFormedHTML) {
  Index index;
  // Added out of order, so the positions compared at the end show the sorting.
  index.Add("/b", "bee");
  index.Add("/a", web::SafeHtml::Constant("<i>ay</i>"));
  index.Add("/c", "see <script>alert(\"x\")</script> & more");
  HelpzPages helpz(index);
  web::testing::FetchedPage page = helpz.pages.Get("/helpz");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(web::testing::HtmlProblems(page.body), "");
  EXPECT_NE(page.body.find("<title>Help</title>"), std::string::npos);
  EXPECT_NE(page.body.find("href=\"/statusz/style.css\""), std::string::npos);
  const std::size_t a = page.body.find("<li><a href=\"/a\">/a</a> <span class=\"desc\"><i>ay</i></span></li>");
  const std::size_t b = page.body.find("<li><a href=\"/b\">/b</a> <span class=\"desc\">bee</span></li>");
  const std::size_t c = page.body.find(
      "<span class=\"desc\">see &lt;script&gt;alert(&#34;x&#34;)&lt;/script&gt; &amp; more</span>");
  ASSERT_NE(a, std::string::npos) << page.body;
  ASSERT_NE(b, std::string::npos) << page.body;
  ASSERT_NE(c, std::string::npos) << page.body;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST(Helpz, AHostileURLIsEscapedAndAnUnsafeLinkDisarmed) {
  Index index;
  index.Add("javascript:alert('\"><b>')", "x");
  HelpzPages helpz(index);
  web::testing::FetchedPage page = helpz.pages.Get("/helpz");
  EXPECT_EQ(web::testing::HtmlProblems(page.body), "");
  // The javascript: scheme gets the link target replaced, while the link text still shows the
  // whole URL, escaped.
  EXPECT_NE(page.body.find("<a href=\"about:invalid#zGoSafez\">javascript:alert(&#39;&#34;&gt;&lt;b&gt;&#39;)</a>"),
            std::string::npos)
      << page.body;
}

web::TemplateBuilder<HelpPage> BrokenMidwayHelpz() {
  // The build itself succeeds and the error comes from rendering, so the Index constructor does
  // not panic.
  return [] {
    return web::Template<HelpPage>("helpz", [](web::HtmlWriter& out, const HelpPage&) {
      out.Html(web::SafeHtml::Constant("<p>before"));
      return base::Error("no such field");
    });
  };
}

TEST(Helpz, ATemplateFailureIsLoggedAndWhatCameBeforeItIsSent) {
  Index index(BrokenMidwayHelpz());
  base::testutil::LogCapture log;
  web::BufferedResponse w;
  index.ServeHTTP(w, web::Request{});
  EXPECT_EQ(w.body(), "<p>before");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("go/server/help: couldn't execute template: no such field"), std::string::npos)
      << log.lines()[0];
}

TEST(HelpzDeathTest, ATemplateThatCannotBeBuiltPanics) {
  EXPECT_DEATH(Index([]() -> base::Result<web::Template<HelpPage>> { return base::Fail(base::Error("helpz: bad")); }),
               "panic: helpz: bad");
}

}  // namespace
}  // namespace debug::help
