/*
 * Starts the runtime's parts one after another for tests that make client calls. It holds no state
 * of its own, so calling it again relies on the parts' Init functions allowing that.
 */
#include "rpc/testing/client_runtime.h"

#include "base/status/init.h"
#include "offline/external/attest/proto/inhouse.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"

namespace rpc::testing {

void InitClientRuntime() {
  base::status::Init();
  rpcstatus::Init();
  observability::policy::rpcdefaults::Init();
  observability::subsetting::subset::Init();
  observability::subsetting::ambrevel::Init();
  rpc::Init();
  offline::external::attest::proto::Init();
}

}  // namespace rpc::testing
