// Renders the RPC channel pages (summaries and connection details, client and server) for an
// arbitrary query text over a seeded statistics manager, and checks that every page ends and
// that no seeded peer name reaches it unescaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "cloud/platform/url/url.h"
#include "debug/web/request.h"
#include "debug/web/response_writer.h"
#include "rpc/observability/policy/userconnectionlimitconfig/userconnectionlimitconfig.h"
#include "rpc/observability/stats/rpcstats/pages.h"

namespace rpcstats = rpc::observability::stats::rpcstats;
namespace limits = rpc::observability::policy::userconnectionlimitconfig;

namespace {

rpcstats::Manager& SeededManager() {
  static rpcstats::Manager* m = [] {
    auto* manager = new rpcstats::Manager(std::make_shared<base::FakeClock>(),
                                          rpcstats::Switches{.statsByPeer = true});
    const std::string evil = "<script>x</script>";
    for (const std::string& name : {std::string("backend:80"), evil}) {
      std::shared_ptr<rpcstats::ClientConnStatus> c = manager->NewClientConnStatus(name);
      c->SetAddrs("127.0.0.1:4000", name);
      c->SetReachable(name == evil);
      std::shared_ptr<rpcstats::ServerConnStatus> s = manager->NewServerConnStatus(nullptr, "127.0.0.1:80", name);
      s->RecordRequest(rpcstats::kRequestKindRequest, 10);
      manager->Add(base::TimePoint(), rpcstats::Key{"R", name, name, name, "*"}, rpcstats::Stat());
    }
    // A per-user limit under a hostile user name, as the option would set it.
    if (limits::Config().flag_limits().Set("<script>u</script>:1")) std::abort();
    limits::Config().UpdateUserLimits();
    return manager;
  }();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  base::Result<cloud::platform::url::Values> form = cloud::platform::url::ParseQuery(query);
  if (!form) return 0;
  debug::web::Request request;
  request.method = "GET";
  request.form = *form;
  for (const char* kind : {"client", "server"}) {
    debug::web::BufferedResponse w;
    rpcstats::RenderStatusTable(SeededManager(), w, request, kind, true);
    if (w.body().find("</html>\n") == std::string::npos) std::abort();
    if (w.body().find("<script") != std::string::npos) std::abort();
  }
  return 0;
}
