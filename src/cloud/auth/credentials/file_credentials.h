// Credentials from a credentials document: fileCredentials dispatches on the document's kind to
// the handler that builds its token provider, wraps the provider in a token cache and attaches
// the project and universe domain the document names. Used by detection, and by impersonated
// documents for their source credentials.
//
// The handlers read the caller's options and handleServiceAccount may write UseSelfSignedJWT
// into them; otherwise there is no shared state. Endpoints that a document names and that
// receive its secrets must be https (http on a loopback host only); others are refused before
// anything is sent.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/credentials/detect_options.h"
#include "cloud/auth/internal/credsfile/credsfile.h"
#include "cloud/auth/token.h"

namespace cloud::auth::credentials {

// The Credentials of the document `b`: "credentials: unsupported unidentified file type"
// without a "type", `credentials: unsupported filetype "<type>"` for an unknown one; decoding and
// handler errors unchanged.
base::Result<std::shared_ptr<const Credentials>> fileCredentials(std::string_view b, DetectOptions& opts);

// `option` when not empty, else `file`.
std::string resolveUniverseDomain(std::string_view option, std::string_view file);

using TokenProviderPtr = std::shared_ptr<const TokenProvider>;

// A self-signed JWT provider when asked for or outside the default universe (then
// UseSelfSignedJWT is set in `opts`), else the two-legged flow against "token_uri" or the
// default token endpoint.
base::Result<TokenProviderPtr> handleServiceAccount(const internal::credsfile::ServiceAccountFile& f,
                                                    DetectOptions& opts);
// A provider of self-signed JWTs for the account, with the options' audience and scopes:
// "credentials: both scopes and audience are empty" without either.
base::Result<TokenProviderPtr> configureSelfSignedJWT(const internal::credsfile::ServiceAccountFile& f,
                                                      const DetectOptions& opts);
// The refresh-token grant.
base::Result<TokenProviderPtr> handleUserCredential(const internal::credsfile::UserCredentialsFile& f,
                                                    const DetectOptions& opts);
// Impersonation with the document's source credentials, which ask for the cloud-platform scope.
base::Result<TokenProviderPtr> handleImpersonatedServiceAccount(
    const internal::credsfile::ImpersonatedServiceAccountFile& f, const DetectOptions& opts);
// External-account credentials with the document's audience, token endpoint, impersonation and
// credential source and the caller's scopes, client and logger ("token_url" and
// "service_account_impersonation_url" under the https rule above).
base::Result<TokenProviderPtr> handleExternalAccount(const internal::credsfile::ExternalAccountFile& f,
                                                     const DetectOptions& opts);
// The refresh-token grant at the document's security token service.
base::Result<TokenProviderPtr> handleExternalAccountAuthorizedUser(
    const internal::credsfile::ExternalAccountAuthorizedUserFile& f, const DetectOptions& opts);
// The exchange of a self-signed WVNT token for the caller's STSAudience.
base::Result<TokenProviderPtr> handleWVNTServiceAccount(const internal::credsfile::WVNTServiceAccountFile& f,
                                                        const DetectOptions& opts);

}  // namespace cloud::auth::credentials
