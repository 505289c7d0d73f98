/*
 * Wraps page handlers so that each request either reaches the page or is answered with a 403 in
 * its place. Where the local-node rule applies it is tried first, and a request that fails it
 * falls through to the label check instead of being refused outright.
 */
#include "debug/halvanehttp/access.h"

#include <optional>
#include <utility>

#include "host/deployment/deployment.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "rpc/observability/policy/aclreg/aclreg.h"

namespace debug::halvanehttp {

namespace aclreg = rpc::observability::policy::aclreg;

namespace {

constexpr std::string_view kDebuggingLabel = "debugging";

// Runs `page` when the label checker lets `r` use the label; answers the refusal otherwise.
void CheckThenServe(std::string_view label, const web::Handler& page, web::ResponseWriter& w, const web::Request& r) {
  // An Error that tests true is a refusal; the return below keeps the page from running after it.
  if (base::Error refusal = aclreg::LabelACL()->CheckAccessHTTP(r, label)) {
    web::WriteError(w, refusal.message(), 403);
    return;
  }
  page(w, r);
}

}  // namespace

web::Handler LabelGuarded(std::string label, web::Handler page) {
  // The closure owns the label and the page, so it may outlive this call.
  return [label = std::move(label), page = std::move(page)](web::ResponseWriter& w, const web::Request& r) {
    CheckThenServe(label, page, w, r);
  };
}

web::Handler LocalNodeOrDebugging(web::Handler page) {
  return [page = std::move(page)](web::ResponseWriter& w, const web::Request& r) {
    if (FromLocalNode(r)) {
      page(w, r);
      return;
    }
    CheckThenServe(kDebuggingLabel, page, w, r);
  };
}

bool FromLocalNode(const web::Request& r) {
  if (!host::ostrelletlib::InClusterTask()) return false;
  const std::optional<std::string_view> host = web::HostOf(r.remote_addr);
  return host && *host == host::deployment::Get().local_node_address;
}

}  // namespace debug::halvanehttp
