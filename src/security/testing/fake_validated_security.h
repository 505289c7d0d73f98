// For tests: validated security contexts with chosen contents, for the request context's
// "security.ValidatedSecurity" key (securityinternalkeys). FakeValidatedSecurity offers every
// operation set (decisions included); FakeInternalVsOnly only the original-authority forwarder's. Fill the public
// fields before storing the value; read-only afterwards.
#pragma once

#include <optional>

#include "security/iamauthority/iamauthority.h"
#include "security/securityinternalkeys/keys.h"

namespace security::testing {

struct FakeValidatedContents {
  std::optional<credentials::UserPrincipalProto> user;
  // The context's own credentials (the internal identity's `euc`); no identity when absent.
  std::optional<credentials::EndUserCredentialsProto> own_creds;
  std::optional<credentials::IAMRequestAttributes> iam_attributes;
  std::vector<credentials::DataAccessReason> reasons;
  context::LoggablePeer peer;
  // The authorization decisions; none when null.
  std::shared_ptr<iamauthority::InfoVector> decisions;
};

class FakeInternalVsOnly : public securityinternalkeys::InternalVs, public FakeValidatedContents {
 public:
  std::optional<credentials::IAMRequestAttributes> IAMAttributes() const override { return iam_attributes; }
  context::LoggableSecurityContextProto LoggableProto() const override;
  std::optional<credentials::UserPrincipalProto> User() const override { return user; }
};

class FakeValidatedSecurity : public securityinternalkeys::InternalSecCtx, public securityinternalkeys::InternalVs,
                              public iamauthority::InfoSource, public FakeValidatedContents {
 public:
  const iamauthority::InfoVector* IAMAuthorityInfo() const override { return decisions.get(); }
  std::optional<credentials::IAMRequestAttributes> IAMAttributes() const override { return iam_attributes; }
  std::optional<context::InternalIAMIdentity> InternalIAMIdentity() const override;
  context::LoggableSecurityContextProto LoggableProto() const override;
  std::optional<credentials::UserPrincipalProto> User() const override { return user; }
};

// A user principal named `name`.
credentials::UserPrincipalProto UserNamed(const std::string& name);

}  // namespace security::testing
