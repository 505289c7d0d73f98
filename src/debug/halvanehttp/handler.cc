/*
 * Registers debug pages on a Mux, tells the monitor hooks about guarded registrations and renders
 * the table of registered patterns. A guarded registration runs the hooks first and then stores
 * the wrapped page; an external one stores the page as it is, records a mark and calls no hook.
 * The hook list is shared by the process under its own mutex, while the marks belong to one
 * Handler under mu_. The listing joins the Mux's patterns with those marks.
 */
#include "debug/halvanehttp/handler.h"

#include <mutex>
#include <utility>

#include "base/log/log.h"
#include "base/stackdump/stackdump.h"
#include "debug/halvanehttp/access.h"

namespace debug::halvanehttp {

using web::SafeHtml;

namespace {

struct Monitors {
  std::mutex mu;  // held while hooks run
  int next_id = 0;
  std::vector<std::pair<int, HandleMonitor>> hooks;  // guarded by mu, in the order added
};

Monitors& HandleMonitors() {
  static auto* monitors = new Monitors();
  return *monitors;
}

}  // namespace

int AddHandleMonitor(HandleMonitor hook) {
  Monitors& m = HandleMonitors();
  std::lock_guard lock(m.mu);
  // Ids count up from 1 and a removal does not free its id, so removing the same id twice does not
  // touch a later hook.
  m.hooks.emplace_back(++m.next_id, std::move(hook));
  return m.next_id;
}

// Waits for the lock that is held while hooks run, so after the return the hook is neither running
// nor called again. For the same reason a hook must not call this itself.
void RemoveHandleMonitor(int id) {
  Monitors& m = HandleMonitors();
  std::lock_guard lock(m.mu);
  std::erase_if(m.hooks, [id](const auto& entry) { return entry.first == id; });
}

base::Result<web::Template<HttpzPage>> BuildHttpzTemplate() {
  return web::Template<HttpzPage>("httpz", [](web::HtmlWriter& out, const HttpzPage& rows) {
    out.Html(SafeHtml::Constant(
        "<!DOCTYPE html>\n<html>\n<head>\n<title>httpz</title>\n</head>\n<body>\n<h1>httpz</h1>\n"
        "<table>\n<tr><th>Path</th><th>Access</th></tr>\n"));
    for (const HttpzRow& row : rows) {
      // The path goes through Text, which escapes it; only fixed markup is passed to Html.
      out.Html(SafeHtml::Constant("<tr><td>")).Text(row.path).Html(SafeHtml::Constant("</td><td>"));
      out.Html(row.external ? SafeHtml::Constant("<b>externally accessible</b>") : SafeHtml::Constant("internal"));
      out.Html(SafeHtml::Constant("</td></tr>\n"));
    }
    out.Html(SafeHtml::Constant("</table>\n</body>\n</html>\n"));
    return base::Error();
  });
}

Handler::Handler(web::Mux& mux, const web::TemplateBuilder<HttpzPage>& build_httpz)
    : mux_(mux), httpz_(web::MustBuild(build_httpz)) {}

Handler& Handler::Default() {
  static auto* handler = new Handler(web::DefaultMux());
  return *handler;
}

void Handler::HandleDebugging(const std::string& pattern, web::Handler page) {
  // The return address is taken here because inside Monitor it would point into this class. The
  // noinline on the declaration keeps it inside the registering function.
  Monitor("HandleDebugging", pattern, __builtin_return_address(0));
  mux_.Handle(pattern, LabelGuarded("debugging", std::move(page)));
}

void Handler::HandleDebuggingOrLocalNode(const std::string& pattern, web::Handler page) {
  Monitor("HandleDebuggingOrLocalNode", pattern, __builtin_return_address(0));
  mux_.Handle(pattern, LocalNodeOrDebugging(std::move(page)));
}

void Handler::HandleExternal(const std::string& pattern, web::Handler page) {
  mux_.Handle(pattern, std::move(page));
  std::unique_lock lock(mu_);
  allow_external_[pattern] = true;
}

void Handler::Monitor(const char* api, const std::string& pattern, const void* caller) const {
  Monitors& m = HandleMonitors();
  std::lock_guard lock(m.mu);
  // Naming the frames reads debug information: done only when some hook wants the text.
  if (m.hooks.empty()) return;
  const HandleMonitorInfo info{.API = api,
                               .Pattern = pattern,
                               .DefaultHandler = this == &Default(),
                               .CallerText = base::stackdump::CallerWithArgsFrom(caller).text};
  // The lock is still held, so hooks see registrations one at a time even when several threads
  // register.
  for (const auto& [id, hook] : m.hooks) hook(info);
}

void Handler::HTTPZHandler(web::ResponseWriter& w, const web::Request&) const {
  HttpzPage rows;
  {
    // Held only while rows are gathered; the page is written after the release, so a slow client
    // does not delay registrations.
    std::shared_lock lock(mu_);
    for (std::string& pattern : mux_.Patterns()) {
      const auto marked = allow_external_.find(pattern);
      const bool external = marked != allow_external_.end() && marked->second;
      // Comes after the lookup because marks are stored under the bare pattern: "/statusz/" is
      // looked up first and then shown as "/statusz/...".
      if (pattern.ends_with("/")) pattern += "...";
      rows.push_back(HttpzRow{std::move(pattern), external});
    }
  }
  if (base::Error err = web::WritePage(w, httpz_, rows)) base::log::Errorf("httpz: Failed executing template: %v", err);
}

}  // namespace debug::halvanehttp
