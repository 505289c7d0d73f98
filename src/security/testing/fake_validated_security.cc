/*
 * Builds the protobuf answers of the validated-security fakes from their public fields, afresh on
 * each call.
 */
#include "security/testing/fake_validated_security.h"

namespace security::testing {
namespace {

// Copies the peer and the reasons only; the user, own credentials and IAM attributes do not show
// up in the loggable form.
context::LoggableSecurityContextProto LoggableOf(const FakeValidatedContents& contents) {
  context::LoggableSecurityContextProto out;
  *out.mutable_loggable_peer() = contents.peer;
  for (const credentials::DataAccessReason& reason : contents.reasons) *out.add_reason() = reason;
  return out;
}

}  // namespace

context::LoggableSecurityContextProto FakeInternalVsOnly::LoggableProto() const { return LoggableOf(*this); }

// This one override answers for both InternalSecCtx and InternalVs, so the two views cannot
// disagree.
context::LoggableSecurityContextProto FakeValidatedSecurity::LoggableProto() const { return LoggableOf(*this); }

std::optional<context::InternalIAMIdentity> FakeValidatedSecurity::InternalIAMIdentity() const {
  if (!own_creds) return std::nullopt;
  context::InternalIAMIdentity identity;
  *identity.mutable_euc() = *own_creds;
  return identity;
}

credentials::UserPrincipalProto UserNamed(const std::string& name) {
  credentials::UserPrincipalProto user;
  user.mutable_user()->set_username(name);
  return user;
}

}  // namespace security::testing
