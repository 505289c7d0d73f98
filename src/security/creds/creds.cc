/*
 * Reads end-user credentials: finds which authenticator stands for a user, checks that the parts
 * agree with each other, and builds a loggable copy. All of it goes through proto(), which gives
 * an empty message when nothing is held, so empty credentials need no case of their own. UserType
 * takes the first user authenticator and does not look for a second; it is WellFormed that rejects
 * more than one, so the answer is unambiguous only for credentials that passed it.
 */
#include "security/creds/creds.h"

#include "base/format.h"
#include "security/authenticator/authenticator.h"
#include "security/protounknown/unknown_enum.h"

namespace security::creds {

using credentials::EndUserCredentialsProto;

const EndUserCredentialsProto& EndUserCreds::proto() const {
  return proto_ ? *proto_ : EndUserCredentialsProto::default_instance();
}

// Tests one bit of the mask: type 3 is a user type when bit 3 is set. The range check comes first
// because shifting a 64-bit value by 64 or more, or by a negative count, is undefined.
bool IsUserType(int type) {
  return type > 0 && type < 64 && ((std::uint64_t{credentials::USER_TYPE_MASK} >> type) & 1) != 0;
}

int UserType(const EndUserCreds& creds) {
  for (const credentials::AuthenticatorProto& a : creds.proto().credential()) {
    if (IsUserType(a.type())) return a.type();
  }
  return 0;
}

base::Error WellFormed(const EndUserCreds* creds) {
  if (creds == nullptr) return base::Error("nil EndUserCreds");
  const EndUserCredentialsProto& proto = creds->proto();
  int user_authenticators = 0;
  for (const credentials::AuthenticatorProto& a : proto.credential()) {
    if (IsUserType(a.type())) ++user_authenticators;
  }
  if (user_authenticators > 1) {
    return base::Errorf("creds: too many user authenticators: %d", user_authenticators);
  }
  // A value new to this schema reads as absent (UNSPECIFIED) but must not pass as it.
  if (const auto unknown =
          protounknown::UnknownEnumValue(proto, EndUserCredentialsProto::kAccessAssertionFieldNumber)) {
    return base::Errorf("creds: unrecognized access_assertion: %d (%d)", *unknown, *unknown);
  }
  switch (proto.access_assertion()) {
    // With no assertion made, an asserted_user is accepted whether present or not.
    case EndUserCredentialsProto::UNSPECIFIED:
      return {};
    case EndUserCredentialsProto::ALL_PRINCIPALS:
      if (proto.has_asserted_user()) {
        return base::Errorf("creds: access_assertion = ALL_PRINCIPALS but asserted_user = %s",
                            proto.asserted_user().ShortDebugString());
      }
      return {};
    // The one assertion that needs an asserted_user; ALL_PRINCIPALS and ANONYMOUS both refuse one.
    case EndUserCredentialsProto::SINGLE_USER:
      if (!proto.has_asserted_user()) return base::Error("creds: access_assertion = SINGLE_USER but asserted_user == nil");
      return {};
    case EndUserCredentialsProto::ANONYMOUS:
      if (proto.has_asserted_user()) {
        return base::Errorf("creds: access_assertion = ANONYMOUS but asserted_user = %s",
                            proto.asserted_user().ShortDebugString());
      }
      return {};
  }
  return base::Errorf("creds: unrecognized access_assertion: %s (%d)",
                      EndUserCredentialsProto::AccessAssertion_Name(proto.access_assertion()),
                      static_cast<int>(proto.access_assertion()));
}

// Null credentials give no value at all, which keeps them apart from empty ones, whose loggable
// form has no authenticators.
std::optional<credentials::LoggableEndUserCredentialsProto> LoggableProto(const EndUserCreds* creds) {
  if (creds == nullptr) return std::nullopt;
  const EndUserCredentialsProto& proto = creds->proto();
  credentials::LoggableEndUserCredentialsProto out;
  for (const credentials::AuthenticatorProto& a : proto.credential()) {
    *out.add_loggable_credential() = authenticator::LoggableProto(a);
  }
  *out.mutable_data_access_reason() = proto.data_access_reason();
  // Copied only when set, so the log shows an absent user or assertion as absent and not as a
  // default.
  if (proto.has_asserted_user()) *out.mutable_asserted_user() = proto.asserted_user();
  if (proto.has_access_assertion()) out.set_access_assertion(proto.access_assertion());
  if (proto.has_iam_attributes()) {
    auto* iam = out.mutable_iam_attributes();
    // Only whether there is a token is logged, not the token.
    iam->set_token_present(!proto.iam_attributes().token().empty());
    if (proto.iam_attributes().has_authority_selector()) {
      iam->set_authority_selector(proto.iam_attributes().authority_selector());
    }
  }
  if (proto.has_internal_access()) {
    auto* access = out.mutable_internal_access();
    *access->mutable_preferred_approver() = proto.internal_access().preferred_approver();
    *access->mutable_preferred_approver_rotation() = proto.internal_access().preferred_approver_rotation();
  }
  // The original authority is an extension with a loggable type of its own, so it is converted by
  // LoggableAuthority and not copied across.
  if (proto.HasExtension(credentials::OriginalAuthority::end_user_creds_original_authority)) {
    *out.MutableExtension(credentials::LoggableOriginalAuthority::loggable_end_user_creds_original_authority) =
        LoggableAuthority(proto.GetExtension(credentials::OriginalAuthority::end_user_creds_original_authority));
  }
  return out;
}

}  // namespace security::creds
