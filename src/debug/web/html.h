// Safe HTML for the debug pages: a writer that escapes everything it is given unless the piece
// is marked as trusted markup, and the URL filter for link targets.
//
//   HtmlWriter out;
//   out.Html(SafeHtml::Constant("<li><a href=\"")).Url(path).Html(SafeHtml::Constant("\">"))
//      .Text(name).Html(SafeHtml::Constant("</a></li>"));
//   SafeHtml item = std::move(out).Take();
//
// Text and attribute values are escaped (& < > " ' become character references), so a value
// can go between tags and inside a double- or single-quoted attribute alike. Only constants
// written in the code and the output of an HtmlWriter are SafeHtml. Plain values; no shared
// state, so any thread may use its own writers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cloud/platform/url/url.h"

namespace debug::web {

// A fragment of HTML that is safe to insert as it is.
class SafeHtml {
 public:
  SafeHtml() = default;
  // Markup written in the code. Only string literals (arrays) are accepted, never a runtime
  // text.
  template <std::size_t N>
  static SafeHtml Constant(const char (&markup)[N]) {
    return SafeHtml(std::string(markup, N - 1));
  }
  const std::string& str() const { return html_; }
  bool empty() const { return html_.empty(); }
  friend bool operator==(const SafeHtml&, const SafeHtml&) = default;

 private:
  friend class HtmlWriter;
  explicit SafeHtml(std::string html) : html_(std::move(html)) {}
  std::string html_;
};

// `text` with & < > " ' replaced by &amp; &lt; &gt; &#34; &#39;.
std::string EscapeHtml(std::string_view text);

// The text that stands in for a link target of an unsafe scheme.
inline constexpr std::string_view kInvalidUrl = "about:invalid#zGoSafez";

// `url` when it is relative or its scheme (compared ignoring case) is http, https or mailto;
// kInvalidUrl otherwise ("javascript:", "data:", ...). The result still needs escaping for its
// attribute (HtmlWriter::Url does both).
std::string FilterUrl(std::string_view url);

// `path` with "?" and the encoded `query` (keys in byte order) appended; `path` alone when the
// query is empty.
std::string WithQuery(std::string_view path, const cloud::platform::url::Values& query);

// Builds an HTML text piece by piece.
class HtmlWriter {
 public:
  // Appends trusted markup as it is.
  HtmlWriter& Html(const SafeHtml& html);
  // Appends `text` escaped.
  HtmlWriter& Text(std::string_view text);
  // Appends a link target: filtered (FilterUrl), then escaped.
  HtmlWriter& Url(std::string_view url);

  const std::string& str() const { return out_; }
  // The text written so far, as one fragment.
  SafeHtml Take() && { return SafeHtml(std::move(out_)); }

 private:
  std::string out_;
};

}  // namespace debug::web
