// halvanehttp: the access layer of the debug pages. A page registered through a Handler runs
// only after the process's label checker (aclreg) lets the request use the label "debugging";
// "/httpz" lists what is registered; monitor hooks see every guarded registration.
//
//   halvanehttp::Handler::Default().HandleDebugging("/requestz", RequestzPage);
//
// Registrations happen at start-up; pages run on the page server's threads. A Handler may be
// used from any thread. Monitor hooks run under an exclusive lock, so a hook must not register
// a page itself.
#pragma once

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "debug/web/mux.h"
#include "debug/web/template.h"

namespace debug::halvanehttp {

// What a monitor hook learns of one registration.
struct HandleMonitorInfo {
  std::string API;           // the registering operation: "HandleDebugging", ...
  std::string Pattern;
  bool DefaultHandler = false;  // registered through Handler::Default()
  std::string CallerText;    // the stack text of the code that registered, from its caller on
};

using HandleMonitor = std::function<void(const HandleMonitorInfo&)>;

// Adds a hook that every later guarded registration calls, in the order hooks were added;
// returns its id for RemoveHandleMonitor.
int AddHandleMonitor(HandleMonitor hook);
void RemoveHandleMonitor(int id);

// One row of "/httpz".
struct HttpzRow {
  std::string path;       // the pattern, "..." appended to a subtree
  bool external = false;  // marked externally accessible
};
using HttpzPage = std::vector<HttpzRow>;

// The "httpz" template: title and heading "httpz", a table of the paths, each "externally
// accessible" (bold) or "internal".
base::Result<web::Template<HttpzPage>> BuildHttpzTemplate();

class Handler {
 public:
  // Pages go to `mux`. Panics when `build_httpz` fails.
  // REQUIRES: `mux` outlives the Handler.
  explicit Handler(web::Mux& mux, const web::TemplateBuilder<HttpzPage>& build_httpz = BuildHttpzTemplate);

  // The handler over the default page table.
  static Handler& Default();

  // Registers `page` behind the check of the label "debugging": a refused request gets 403
  // with the refusal's text and a line break, and the page does not run.
  [[gnu::noinline]] void HandleDebugging(const std::string& pattern, web::Handler page);
  // The same, except that inside a cluster task a request from the local node's address (its
  // exact text) runs the page without the check.
  [[gnu::noinline]] void HandleDebuggingOrLocalNode(const std::string& pattern, web::Handler page);
  // Registers `page` without a check and marks it externally accessible.
  void HandleExternal(const std::string& pattern, web::Handler page);

  // The "/httpz" page. A template failure is logged; the answer is what was written before it.
  void HTTPZHandler(web::ResponseWriter& w, const web::Request& r) const;

 private:
  void Monitor(const char* api, const std::string& pattern, const void* caller) const;

  web::Mux& mux_;
  web::Template<HttpzPage> httpz_;
  mutable std::shared_mutex mu_;
  std::map<std::string, bool, std::less<>> allow_external_;  // guarded by mu_
};

}  // namespace debug::halvanehttp
