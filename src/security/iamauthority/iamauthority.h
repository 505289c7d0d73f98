// iamauthority: the authorization decisions that the IAM layer made on a call, kept in order and
// appended to an original authority in serialized form. Thread-safe: appends and reads are
// serialised on the vector's mutex.
#pragma once

#include <mutex>
#include <vector>

#include "base/error.h"
#include "security/proto/end_user_credentials.pb.h"
#include "security/proto/iam_authority.pb.h"

namespace security::iamauthority {

class InfoVector {
 public:
  void Add(security_iam::IAMAuthorityInfo info);
  // Appends each decision, serialized, in order, to `authority`'s iam_authority_info. When one
  // fails to serialize: an INTERNAL status error, and the authority is left unchanged.
  base::Error AppendToOriginalAuthority(credentials::OriginalAuthority& authority) const;

 private:
  mutable std::mutex mu_;
  std::vector<security_iam::IAMAuthorityInfo> rs_;  // guarded by mu_
};

// A validated security context that also offers its decisions.
class InfoSource {
 public:
  virtual ~InfoSource() = default;
  // The decisions; null when there are none.
  virtual const InfoVector* IAMAuthorityInfo() const = 0;
};

}  // namespace security::iamauthority
