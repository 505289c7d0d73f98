/*
 * Puts the listing page and the "/rateaclz" page on the default page table, and makes the
 * process-wide serving values before any request needs them.
 */
#include "debug/halvanehttp/init.h"

#include "debug/halvanehttp/handler.h"
#include "debug/halvanehttp/serving.h"
#include "debug/help/help.h"
#include "rpc/observability/policy/aclreg/aclreg.h"

namespace debug::halvanehttp {

void Init() {
  (void)Serving();
  Handler& handler = Handler::Default();
  // Capturing a reference is enough because the default Handler is never destroyed.
  web::DefaultMux().Handle("/httpz", [&handler](web::ResponseWriter& w, const web::Request& r) {
    handler.HTTPZHandler(w, r);
  });
  help::Add("/httpz", "shows information about registered HTTP handlers.");
  handler.HandleDebugging("/rateaclz", rpc::observability::policy::aclreg::RateACLZ);
  help::Add("/rateaclz", "prints the RateACL configuration and statistics.");
}

}  // namespace debug::halvanehttp
