// The pieces that every status page shares: the output wrapper, the page head and end, and the
// frame of the tables.
#pragma once

#include <string>

#include "base/error.h"
#include "debug/web/html.h"
#include "debug/web/response_writer.h"

namespace rpc::observability::stats::rpcstats {

// Passes every write to the page's output and keeps the latest write error.
class writer {
 public:
  explicit writer(debug::web::ResponseWriter& w) : w_(w) {}
  base::Error Write(const debug::web::SafeHtml& html);
  // Write, for the pieces of a page whose result nobody checks (the error is still kept).
  void Put(const debug::web::SafeHtml& html) { (void)Write(html); }
  const base::Error& err() const { return err_; }

 private:
  debug::web::ResponseWriter& w_;
  base::Error err_;
};

// The document head with `title` and the style sheet, then the title as heading and, when
// instrumentation is off, the notice that it is.
void writeHeader(writer& out, const std::string& title, bool enableInstrumentation);
// The links to the channel pages, then the document's end.
void writeFooter(writer& out);

// Markup of the tables.
inline const debug::web::SafeHtml kTableStart =
    debug::web::SafeHtml::Constant("<table frame=\"box\" cellspacing=\"0\" cellpadding=\"2\">\n");
inline const debug::web::SafeHtml kHeaderRow = debug::web::SafeHtml::Constant("<tr bgcolor=\"#9fdcbf\">");
inline const debug::web::SafeHtml kSpacerRow = debug::web::SafeHtml::Constant(
    "<tr bgcolor=\"#c2ffe2\"><td colspan=\"33\"><span style=\"font-size:1px\">&nbsp;</span></td></tr>\n");
inline const debug::web::SafeHtml kDataRow = debug::web::SafeHtml::Constant("<tr bgcolor=\"#b0edd0\">");
inline const debug::web::SafeHtml kRowEnd = debug::web::SafeHtml::Constant("</tr>\n");
inline const debug::web::SafeHtml kTableEnd = debug::web::SafeHtml::Constant("</table>\n");

// Writes `text` as a value cell; `first` marks the first value of a column group.
void valueCell(debug::web::HtmlWriter& html, const std::string& text, bool first = false);
// Writes `text` as a plain cell.
void textCell(debug::web::HtmlWriter& html, const std::string& text);

// "<n> <noun>" with an "s" unless n is exactly 1, and a colon.
std::string countLine(std::size_t n, const std::string& noun);

}  // namespace rpc::observability::stats::rpcstats
