// Test support: label checkers to install in place of the refusing default, for as long as a
// ScopedLabelACL lives.
//
//   ScopedLabelACL allow(AllowAllLabelACL());
//   ScopedLabelACL deny(DenyingLabelACL("user x lacks debugging"));
//
// REQUIRES: made and destroyed on one thread, in nested order.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "rpc/observability/policy/aclreg/aclreg.h"

namespace rpc::observability::policy::aclreg::testing {

// Allows every check.
std::shared_ptr<const LabelACLInterface> AllowAllLabelACL();
// Refuses every check with `text`.
std::shared_ptr<const LabelACLInterface> DenyingLabelACL(std::string text);

class ScopedLabelACL {
 public:
  explicit ScopedLabelACL(std::shared_ptr<const LabelACLInterface> acl) : previous_(LabelACL()) {
    SetLabelACL(std::move(acl));
  }
  ~ScopedLabelACL() { SetLabelACL(previous_); }
  ScopedLabelACL(const ScopedLabelACL&) = delete;
  ScopedLabelACL& operator=(const ScopedLabelACL&) = delete;

 private:
  std::shared_ptr<const LabelACLInterface> previous_;
};

}  // namespace rpc::observability::policy::aclreg::testing
