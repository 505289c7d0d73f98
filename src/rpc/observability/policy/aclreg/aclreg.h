// aclreg: the process's replaceable access checks: the label checker that guarded debug pages
// and RPC servers ask, the outbound checker that the call path asks before each outgoing call,
// and the page handler of "/rateaclz".
//
// Without an installed implementation label access fails closed: the default label checker
// refuses every check with kNoLabelACLText, so a guarded page answers 403 until a real checker
// is installed. The default outbound checker allows every call. Implementations are installed
// at start-up; any thread may ask at any time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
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

// The dependency scopes of a server: scope id to scope instance.
class DependencyScopes {
 public:
  DependencyScopes() = default;
  explicit DependencyScopes(std::map<std::string, std::string> m) : m_(std::move(m)) {}
  // True when at least one scope is there.
  bool HasModels() const { return !m_.empty(); }
  // The instance of scope `id`, or nothing.
  std::optional<std::string> Instance(const std::string& id) const;

 private:
  std::map<std::string, std::string> m_;
};

// The transport an outgoing call goes over.
enum class Protocol { kUnknown = 0, kInHouseRPC = 1, kGRPC = 2 };

// The facts of one outgoing call that the outbound checker decides on.
struct OutboundInfo {
  std::string Service;
  std::string Method;
  std::string OstrelCell;
  std::string PhysicalOstrelCell;
  std::string UnauthenticatedHost;
  std::string Username;
  std::string RemoteAddress;
  bool IsOstrelJob = false;
  std::optional<DependencyScopes> ServerScopes;
  bool IsExempt = false;
  Protocol protocol = Protocol::kUnknown;
  std::string DialAddr;
  std::string ProtoPackageName;
  std::string OstrelJobName;
};

// Decides whether an outgoing call may be made. Implementations are called from any thread.
class OutboundACLInterface {
 public:
  virtual ~OutboundACLInterface() = default;
  virtual bool IsAllowed(const OutboundInfo& info) const = 0;
};

// The installed outbound checker (never null; by default one that allows every call).
std::shared_ptr<const OutboundACLInterface> OutboundACL();
// Installs `acl` for the whole process; null puts back the allowing default.
void SetOutboundACL(std::shared_ptr<const OutboundACLInterface> acl);
// Whether the installed checker is the allowing default, so that a caller need not describe its
// call to learn the answer.
bool OutboundACLAllowsAll();

// What a call may carry to run on its response: the request context, the response message, a
// text and the call's status.
using ResponseHandler = std::function<void(const base::ContextPtr& ctx, const void* response, std::string_view text,
                                           const base::Error& status)>;

// The "/rateaclz" page: the installed handler, by default a short HTML page saying that rate
// ACLs are not enabled and their checks fail open.
void RateACLZ(debug::web::ResponseWriter& w, const debug::web::Request& r);
// Installs the handler of "/rateaclz"; an empty one puts back the default page.
void SetRateACLZHandler(debug::web::Handler handler);

}  // namespace rpc::observability::policy::aclreg
