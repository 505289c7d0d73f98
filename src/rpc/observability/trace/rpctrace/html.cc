// The HTML forms of a per-call trace's summary and of its request trace's title.
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "rpc/observability/trace/rpctrace/rpctrace.h"

namespace rpc::observability::trace::rpctrace {
namespace {

using debug::web::HtmlWriter;
using debug::web::SafeHtml;

// The link to the request trace `rid` at `host` ("" for this process's own page); the query
// holds only decimal digits and fixed text, so it needs no escaping.
std::string requestzLink(std::string_view host, std::uint64_t rid, bool expand) {
  std::string path = "/requestz?rid=" + std::to_string(rid) + (expand ? "&exp=1" : "");
  return host.empty() ? path : "http://" + std::string(host) + path;
}

// The pieces that are not empty, joined by single blanks.
std::string joinPresent(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

std::string Title::String() const {
  return base::Sprintf(" (trace_id: %016x span_id: %016x parent_span_id: %016x)", TraceID, ID, ParentID);
}

SafeHtml Title::HTML() const {
  HtmlWriter out;
  out.Text(base::Sprintf(" (trace_id: %016x span_id: %016x parent_span_id: ", TraceID, ID));
  const std::string parent = base::Sprintf("%016x", ParentID);
  if (ParentID != 0) {
    out.Html(SafeHtml::Constant("<a href=\""))
        .Url(requestzLink("", ParentID, /*expand=*/true))
        .Html(SafeHtml::Constant("\">"))
        .Text(parent)
        .Html(SafeHtml::Constant("</a>"));
  } else {
    out.Text(parent);
  }
  out.Text(")");
  return std::move(out).Take();
}

SafeHtml Trace::HTML() const {
  const Facts f = copy();
  const rpctypes::Peer& peer = f.network.Peer;
  const std::string deadline = deadlineText(f.lifetime.Deadline);
  // A server never links its caller; a unix channel's peer has a page only behind the companion
  // service's monitoring port.
  const bool linkRemote = f.client && (f.network.Protocol != "unix" || !MonitorAddress().empty());

  HtmlWriter out;
  out.Html(SafeHtml::Constant("RPC:\n"));
  if (f.network.RemoteAddr) {
    const std::string remote = f.network.RemoteAddr->String();
    out.Text(f.client ? "to " : "from ");
    if (linkRemote) {
      out.Html(SafeHtml::Constant("<a href=\""))
          .Url(requestzLink(RemoteURL(remote), f.spanID, /*expand=*/false))
          .Html(SafeHtml::Constant("\">"))
          .Text(remote)
          .Html(SafeHtml::Constant("</a>"));
    } else {
      out.Text(remote);
    }
    out.Html(SafeHtml::Constant("\n"));
  }
  out.Text(joinPresent({"deadline:" + deadline, f.client ? base::Sprintf("fail_fast:%t", f.clientInfo.FailFast) : "",
                        "security:" + f.auth.Security, "user:" + peer.User, "security_realm:" + peer.SecurityRealm}));
  out.Html(SafeHtml::Constant("\n"));
  out.Text(joinPresent({peer.IsOstrelJob ? base::Sprintf("cell:%s job:%s task_id:%d", peer.OstrelCell, peer.Job, peer.Task)
                                         : "",
                        base::Sprintf("hrqw[%v]", f.network.QOS.String()),
                        f.auth.PrivacyBoosted ? "(privacy boosted)" : ""}));
  return std::move(out).Take();
}

}  // namespace rpc::observability::trace::rpctrace
