/*
 * Renders the link from constant markup, passing the address and title through the writer's Url
 * and Text calls for escaping.
 */
#include "rpc/call/call_link.h"

namespace rpc {

debug::web::SafeHtml callLink::HTML() const {
  debug::web::HtmlWriter out;
  out.Html(debug::web::SafeHtml::Constant("<a href=\""))
      .Url("/requestz?rid=" + std::to_string(ID) + "&exp=1")
      .Html(debug::web::SafeHtml::Constant("\">"))
      .Text(Title)
      .Html(debug::web::SafeHtml::Constant("</a>"));
  return std::move(out).Take();
}

}  // namespace rpc
