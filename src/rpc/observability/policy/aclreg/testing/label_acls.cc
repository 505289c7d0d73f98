/*
 * Provides label checkers with a fixed answer, chosen when the checker is made.
 */
#include "rpc/observability/policy/aclreg/testing/label_acls.h"

namespace rpc::observability::policy::aclreg::testing {

namespace {

// Ignores user, request and label and returns the stored verdict: the empty error allows, an error
// made from a text refuses.
class FixedLabelACL final : public LabelACLInterface {
 public:
  explicit FixedLabelACL(base::Error verdict) : verdict_(std::move(verdict)) {}
  base::Error CheckAccess(std::string_view, std::string_view) const override { return verdict_; }
  base::Error CheckAccessHTTP(const debug::web::Request&, std::string_view) const override { return verdict_; }

 private:
  base::Error verdict_;
};

}  // namespace

std::shared_ptr<const LabelACLInterface> AllowAllLabelACL() { return std::make_shared<FixedLabelACL>(base::Error()); }

std::shared_ptr<const LabelACLInterface> DenyingLabelACL(std::string text) {
  return std::make_shared<FixedLabelACL>(base::Error(std::move(text)));
}

}  // namespace rpc::observability::policy::aclreg::testing
