// aclreg: the process's replaceable access checks: the label checker that guarded debug pages
// and RPC servers ask, and the page handler of "/rateaclz".
//
// Without an installed implementation access fails closed: the default label checker refuses
// every check with kNoLabelACLText, so a guarded page answers 403 until a real checker is
// installed. Implementations are installed at start-up; any thread may ask at any time.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "debug/web/mux.h"

namespace rpc::observability::policy::aclreg {

// The refusal text of the default label checker.
inline constexpr std::string_view kNoLabelACLText = "no label-ACL implementation is installed";

// Decides whether a user, or the sender of a page request, may use an access label such as
// "debugging" or "admin". Implementations are called from any thread.
class LabelACLInterface {
 public:
  virtual ~LabelACLInterface() = default;
  // Empty when `user` may use `label`; otherwise a refusal whose text says why.
  virtual base::Error CheckAccess(std::string_view user, std::string_view label) const = 0;
  // The same for the sender of `r`.
  virtual base::Error CheckAccessHTTP(const debug::web::Request& r, std::string_view label) const = 0;
};

// The installed label checker (never null).
std::shared_ptr<const LabelACLInterface> LabelACL();
// Installs `acl` for the whole process; null puts back the refusing default.
void SetLabelACL(std::shared_ptr<const LabelACLInterface> acl);

// The "/rateaclz" page: the installed handler, by default a short HTML page saying that rate
// ACLs are not enabled and their checks fail open.
void RateACLZ(debug::web::ResponseWriter& w, const debug::web::Request& r);
// Installs the handler of "/rateaclz"; an empty one puts back the default page.
void SetRateACLZHandler(debug::web::Handler handler);

}  // namespace rpc::observability::policy::aclreg
