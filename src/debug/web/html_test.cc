/*
 * Compares whole output strings for escaping, link filtering and the writer, so an extra escape
 * fails a test just as a missing one does.
 */
#include "debug/web/html.h"

#include <gtest/gtest.h>

#include <string>

namespace debug::web {
namespace {

TEST(HtmlEscape, EscapesTheFiveSpecialCharactersOnly) {
  EXPECT_EQ(EscapeHtml(R"(<a href="x">Tom & 'Jerry'</a> é)"),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt; é");
}

TEST(HtmlUrlFilter, KeepsSafeSchemesAndRelativeLinks) {
  // The empty URL has no colon and passes as relative, while ":x" has an empty scheme, which is
  // not one of the accepted three.
  const struct {
    std::string url;
    std::string want;
  } cases[] = {
      {"http://h/x", "http://h/x"},
      {"HTTPS://h/x", "HTTPS://h/x"},
      {"mailto:a@b", "mailto:a@b"},
      {"/requestz?b=2", "/requestz?b=2"},
      {"page", "page"},
      {"", ""},
      {"/a:b", "/a:b"},         // the colon is in the path
      {"?q=x:y", "?q=x:y"},     // and in the query
      {"#f:g", "#f:g"},
      {"javascript:alert(1)", std::string(kInvalidUrl)},
      {"JavaScript:alert(1)", std::string(kInvalidUrl)},
      {"data:text/html,<b>", std::string(kInvalidUrl)},
      {"vbscript:x", std::string(kInvalidUrl)},
      {":x", std::string(kInvalidUrl)},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterUrl(c.url), c.want) << c.url;
}

TEST(HtmlWriter, EscapesValuesKeepsMarkupAndFiltersLinks) {
  cloud::platform::url::Values q;
  // Encoding turns the "&" inside this value into %26, while the "&" that joins the two pairs
  // stays and is escaped by Url as "&amp;". Setting fam before b shows that the output follows key
  // order.
  q.Set("fam", "a&b");
  q.Set("b", "3");
  HtmlWriter out;
  out.Html(SafeHtml::Constant("<a href=\"")).Url(WithQuery("/requestz", q)).Html(SafeHtml::Constant("\">"));
  out.Text("<script>").Html(SafeHtml::Constant("</a>"));
  out.Html(SafeHtml::Constant("<a href=\"")).Url("javascript:x").Html(SafeHtml::Constant("\"></a>"));
  // Take is callable on an rvalue only, hence the move; out is not used afterwards.
  EXPECT_EQ(std::move(out).Take().str(),
            "<a href=\"/requestz?b=3&amp;fam=a%26b\">&lt;script&gt;</a>"
            "<a href=\"about:invalid#zGoSafez\"></a>");
  EXPECT_EQ(WithQuery("/x", {}), "/x");
}

}  // namespace
}  // namespace debug::web
