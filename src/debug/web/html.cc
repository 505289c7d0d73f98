/*
 * Turns runtime text into pieces of a page: escaping for text and quoted attributes, a scheme
 * check for link targets, and a writer that appends to one growing string. Url runs FilterUrl
 * first and passes the result through Text, so a link target is filtered and then escaped.
 */
#include "debug/web/html.h"

#include <cctype>

namespace debug::web {

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FilterUrl(std::string_view url) {
  // A scheme is the text before a ":" that comes before any "/", "?" or "#"; without one the
  // URL is relative.
  const std::size_t colon = url.find(':');
  // In "/a:b" the "/" at 0 comes before the colon at 2, so there is no scheme. When no delimiter
  // exists, npos is larger than the colon's index and the scheme check below runs.
  if (colon == std::string_view::npos || url.find_first_of("/?#") < colon) return std::string(url);
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return std::string(url);
  return std::string(kInvalidUrl);
}

std::string WithQuery(std::string_view path, const cloud::platform::url::Values& query) {
  std::string out(path);
  if (!query.empty()) out += "?" + query.Encode();
  return out;
}

HtmlWriter& HtmlWriter::Html(const SafeHtml& html) {
  out_ += html.str();
  return *this;
}

HtmlWriter& HtmlWriter::Text(std::string_view text) {
  out_ += EscapeHtml(text);
  return *this;
}

HtmlWriter& HtmlWriter::Url(std::string_view url) { return Text(FilterUrl(url)); }

}  // namespace debug::web
