/*
 * Builds the HTML that frames and fills the status pages: head, footer, cells and count lines.
 * Fixed markup enters through SafeHtml::Constant and variable strings through Text, which keeps
 * the two apart. writeHeader leaves the body open, so writeFooter has to come last to close the
 * document.
 */
#include "rpc/observability/stats/rpcstats/page_frame.h"

namespace rpc::observability::stats::rpcstats {

using debug::web::HtmlWriter;
using debug::web::SafeHtml;

base::Error writer::Write(const SafeHtml& html) {
  base::Error err = w_.Write(html.str());
  // A later success does not erase an earlier failure, so a caller may write the whole page and
  // look at err() once at the end.
  if (err) err_ = err;
  return err;
}

void writeHeader(writer& out, const std::string& title, bool enableInstrumentation) {
  HtmlWriter html;
  html.Html(SafeHtml::Constant("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>"))
      .Text(title)
      .Html(SafeHtml::Constant("</title>\n<style>\n"
                               "h1 { background-color: #3f7c5f; color: white; text-align: center; }\n"
                               "h2 { background-color: #dcf6db; color: black; text-align: center; }\n"
                               "th.l1 { padding-left: 1em; }\n"
                               "td.value { padding-left: 0.5em; text-align: right; }\n"
                               "td.fvog { padding-left: 1.5em; }\n"
                               "tr:nth-child(odd) { background-color: #dcf6db; }\n"
                               "body { background-color: #ffffff; }\n"
                               "</style>\n</head>\n<body>\n<h1>"))
      .Text(title)
      .Html(SafeHtml::Constant("</h1>\n"));
  if (!enableInstrumentation) {
    html.Html(SafeHtml::Constant("<p><b style=\"color: red\">RPC instrumentation is disabled.</b></p>\n"));
  }
  out.Put(std::move(html).Take());
}

void writeFooter(writer& out) {
  out.Put(SafeHtml::Constant(
      "<h2>Specific channels</h2>\n"
      "<p><a href=\"/rpcz/client\">clients</a>, <a href=\"/rpcz/server\">servers</a></p>\n"
      "<p><a href=\"/hvdebug/channelz/topchannels/\">gRPC clients</a>, "
      "<a href=\"/hvdebug/channelz/servers/\">gRPC servers</a></p>\n"
      "</body>\n</html>\n"));
}

void valueCell(HtmlWriter& html, const std::string& text, bool first) {
  // The two classes weigh the same in the style sheet, so the wider left padding of fvog (1.5em
  // against 0.5em) wins only because its rule stands after the one for value.
  html.Html(first ? SafeHtml::Constant("<td class=\"value fvog\">") : SafeHtml::Constant("<td class=\"value\">"))
      .Text(text)
      .Html(SafeHtml::Constant("</td>"));
}

void textCell(HtmlWriter& html, const std::string& text) {
  html.Html(SafeHtml::Constant("<td>")).Text(text).Html(SafeHtml::Constant("</td>"));
}

std::string countLine(std::size_t n, const std::string& noun) {
  // Zero takes the plural: the noun "server channel" gives "0 server channels:" and "1 server
  // channel:".
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s") + ":";
}

}  // namespace rpc::observability::stats::rpcstats
