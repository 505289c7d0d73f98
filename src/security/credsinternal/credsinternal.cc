/*
 * Decides whether end-user credentials name their user, completes those that do not, and derives
 * the credentials of an outgoing call from a validated security context. The outgoing path prefers
 * the context's own credentials, unchanged if they are self-contained and otherwise completed
 * through MakeSelfContained. Without own credentials it builds an assertion from the context's
 * user, or ANONYMOUS. Completed and built credentials are checked with WellFormed before they are
 * returned, and failures print only loggable forms.
 */
#include "security/credsinternal/credsinternal.h"

#include "base/format.h"
#include "base/status/errors.h"
#include "security/creds/creds.h"
#include "security/securityinternalkeys/keys.h"

namespace security::credsinternal {

using credentials::EndUserCredentialsProto;

namespace {

// The text form of credentials in an error: their loggable form, never a secret.
std::string LoggableText(const EndUserCredentialsProto& creds) {
  // The parameter does not hide the namespace of the same name, since a name before `::` is looked
  // up only among namespaces, types and templates.
  const creds::EndUserCreds view(&creds);
  // Dereferencing is sound because LoggableProto gives nullopt only for a null wrapper, and the
  // view is a local.
  return creds::LoggableProto(&view)->ShortDebugString();
}

}  // namespace

bool IsSelfContained(const EndUserCredentialsProto& creds) {
  const int type = creds::UserType(creds::EndUserCreds(&creds));
  if (type == 0) {
    return creds.has_asserted_user() ||
           (creds.has_access_assertion() && creds.access_assertion() == EndUserCredentialsProto::ANONYMOUS);
  }
  // A role fails here even when an asserted user is present, because the asserted user is
  // consulted only if there is no user-type authenticator.
  return type != credentials::QUEV_ROLE;
}

base::Result<EndUserCredentialsProto> MakeSelfContained(const EndUserCredentialsProto& creds,
                                                        const EndUserCredentialsProto& assertion) {
  if (IsSelfContained(creds)) {
    return base::Fail(base::Errorf("(tamrisk): euc is already self-contained %w", base::status::ErrInvalidArgument()));
  }
  EndUserCredentialsProto result = creds;
  // The access assertion is replaced or cleared, so an old SINGLE_USER cannot survive an assertion
  // that has none. An asserted user already in `creds` stays if the assertion brings none. Other
  // fields of the assertion, such as IAM attributes, are not merged.
  if (assertion.has_access_assertion()) {
    result.set_access_assertion(assertion.access_assertion());
  } else {
    result.clear_access_assertion();
  }
  if (assertion.has_asserted_user()) *result.mutable_asserted_user() = assertion.asserted_user();
  const int type = creds::UserType(creds::EndUserCreds(&creds));
  if (type != 0) {
    // Past the check at the top, the type can only be 0 or QUEV_ROLE; this guard keeps that link
    // to IsSelfContained explicit should its rule change.
    if (type != credentials::QUEV_ROLE) {
      return base::Fail(base::Errorf("(tamrisk): unexpected UserType: %v %w",
                                     credentials::AuthenticatorType_Name(static_cast<credentials::AuthenticatorType>(type)),
                                     base::status::ErrInternal()));
    }
    // The list is rebuilt from the untouched input in its old order: a role followed by
    // SIMPLE_SECRET leaves SIMPLE_SECRET alone.
    result.clear_credential();
    for (const credentials::AuthenticatorProto& a : creds.credential()) {
      if (a.type() != credentials::QUEV_ROLE) *result.add_credential() = a;
    }
  }
  const creds::EndUserCreds view(&result);
  // An error converts to true when it is set. Both checks are needed: a lone role merged with an
  // empty assertion becomes an empty message, which is well-formed but names nobody.
  const char* fault = creds::WellFormed(&view) ? "is not well-formed"
                      : !IsSelfContained(result) ? "is not self-contained"
                                                 : nullptr;
  if (fault != nullptr) {
    return base::Fail(base::Errorf("(tamrisk): the result of merging assertion(%v) into EUC(%v) %s %w",
                                   LoggableText(assertion), LoggableText(creds), fault, base::status::ErrInternal()));
  }
  return result;
}

base::Result<OutgoingCreds> GetOutgoingCredsFromValidatedContext(const base::ContextPtr& ctx) {
  const securityinternalkeys::ValidatedSecurity* value = securityinternalkeys::FromContext(ctx);
  if (value == nullptr) {
    return base::Fail(base::Errorf(
        "(tamrisk): FromContext authority cannot be used with a nil security.ValidatedSecurity. Please check "
        "RpcSecurityPolicy configuration. See the security policy's documentation of original-authority "
        "forwarding. %w",
        base::status::ErrFailedPrecondition()));
  }
  // The cast yields null when the stored value does not implement InternalSecCtx, which is
  // reported apart from a missing value.
  const auto* sec = dynamic_cast<const securityinternalkeys::InternalSecCtx*>(value);
  if (sec == nullptr) {
    return base::Fail(base::Errorf(
        "(tamrisk): value stored in ctx's securityinternalkeys.ContextKey does not implement the internalSecCtx "
        "interface. %w",
        base::status::ErrInternal()));
  }
  const std::optional<context::InternalIAMIdentity> identity = sec->InternalIAMIdentity();
  const bool has_own = identity && identity->has_euc();
  if (has_own && IsSelfContained(identity->euc())) {
    return OutgoingCreds{identity->euc(), OutgoingKind::kOwnSelfContained,
                         creds::UserType(creds::EndUserCreds(&identity->euc()))};
  }
  EndUserCredentialsProto assertion;
  if (const auto user = sec->User()) {
    *assertion.mutable_asserted_user() = *user;
    assertion.set_access_assertion(EndUserCredentialsProto::SINGLE_USER);
  } else {
    assertion.set_access_assertion(EndUserCredentialsProto::ANONYMOUS);
  }
  // This branch returns before the attributes and reasons of the context are read, so completed
  // credentials keep only what they already carried besides the user and the assertion.
  if (has_own) {
    auto made = MakeSelfContained(identity->euc(), assertion);
    if (!made) return base::Fail(made.error());
    return OutgoingCreds{std::move(*made), OutgoingKind::kAsserted, 0};
  }
  // IAM attributes are added for anonymous calls too, whereas the access reasons below go only
  // with a named user.
  if (const auto attributes = sec->IAMAttributes()) *assertion.mutable_iam_attributes() = *attributes;
  if (assertion.access_assertion() != EndUserCredentialsProto::ANONYMOUS) {
    // The local keeps the message alive while reason(), a reference into it, is copied.
    const context::LoggableSecurityContextProto loggable = sec->LoggableProto();
    *assertion.mutable_data_access_reason() = loggable.reason();
  }
  const creds::EndUserCreds view(&assertion);
  if (creds::WellFormed(&view)) {
    return base::Fail(base::Errorf("(tamrisk): EUC assertion isn't well-formed: %v %w", LoggableText(assertion),
                                   base::status::ErrInternal()));
  }
  return OutgoingCreds{std::move(assertion), OutgoingKind::kAsserted, 0};
}

}  // namespace security::credsinternal
