/*
 * Collects authorization decisions under a mutex and copies them, serialized and in order, to an
 * original authority.
 */
#include "security/iamauthority/iamauthority.h"

#include "base/format.h"
#include "base/status/status.h"

namespace security::iamauthority {

void InfoVector::Add(security_iam::IAMAuthorityInfo info) {
  std::lock_guard lock(mu_);
  rs_.push_back(std::move(info));
}

base::Error InfoVector::AppendToOriginalAuthority(credentials::OriginalAuthority& authority) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> serialized;
  serialized.reserve(rs_.size());
  for (const security_iam::IAMAuthorityInfo& info : rs_) {
    std::string bytes;
    if (!info.SerializeToString(&bytes)) {
      return base::status::Error(
          base::status::kInternal,
          base::Sprintf("encountered error when serializing a member of InfoVector: %s", info.ShortDebugString()));
    }
    serialized.push_back(std::move(bytes));
  }
  // The authority is touched only after every decision has been serialized. If the second of three
  // fails, the early return above means that not even the first is added.
  for (std::string& bytes : serialized) authority.add_iam_authority_info(std::move(bytes));
  return {};
}

}  // namespace security::iamauthority
