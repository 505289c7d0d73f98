// oauth2adapt: conversions between this library's credentials (auth::Credentials, TokenProvider,
// Token, Error) and the platform OAuth 2.0 ones (oauth2::Credentials, TokenSource, Token,
// RetrieveError), so that either can be handed to code written for the other. The token-source
// markers and the OAuth error details survive both ways.
//
// The adapters hold no state of their own; they are as thread-safe as what they wrap.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/token.h"
#include "cloud/platform/oauth2/oauth2.h"

namespace cloud::auth::oauth2adapt {

namespace oauth2 = platform::oauth2;

// Marker keys of token metadata: this library's and the platform's spelling.
inline constexpr std::string_view kAuthTokenSourceKey = "auth.halvane.tokenSource";
inline constexpr std::string_view kAuthServiceAccountKey = "auth.halvane.serviceAccount";
inline constexpr std::string_view kOauth2TokenSourceKey = "oauth2.halvane.tokenSource";
inline constexpr std::string_view kOauth2ServiceAccountKey = "oauth2.halvane.serviceAccount";

// A provider over `ts` (REQUIRES: not null). It adds no cache: platform sources cache by
// themselves. The caller's context is not passed on (platform sources take none). A retrieve
// error of the source becomes an auth Error (AuthErrorFromRetrieveError); other errors pass
// unchanged. Tokens carry the two markers of the platform token, under both spellings.
std::shared_ptr<const TokenProvider> TokenProviderFromTokenSource(oauth2::TokenSourcePtr ts);

// A platform source over `tp` (REQUIRES: not null), asking it with a background context. An auth
// Error of the provider comes back through AddRetrieveErrorToAuthError; other errors unchanged.
// Tokens carry a copy of the token's metadata with the non-empty markers also under the
// platform spelling; a token without metadata gives one without extra values.
oauth2::TokenSourcePtr TokenSourceFromTokenProvider(std::shared_ptr<const TokenProvider> tp);

// Null in, null out. Otherwise credentials with the record's token source, its JSON (none when
// empty), a project provider that answers the record's project id and a universe-domain
// provider that calls the record's function; no quota-project provider.
std::shared_ptr<const Credentials> AuthCredentialsFromOauth2Credentials(oauth2::CredentialsPtr creds);

// REQUIRES: `creds` is not null. A record with the project id asked once, now (a failure leaves
// it empty and is dropped), a token source over the credentials' token provider, their JSON and
// a universe-domain function that asks the credentials under `ctx`, which the record keeps.
oauth2::CredentialsPtr Oauth2CredentialsFromAuthCredentials(const base::ContextPtr& ctx,
                                                           std::shared_ptr<const Credentials> creds);

// The empty error in, the empty error out; an error without a retrieve error along its chain
// unchanged. Otherwise an auth Error with the retrieve error's response and body, whose cause is
// the link that carries the retrieve error.
base::Error AuthErrorFromRetrieveError(const base::Error& err);

// The empty error in, the empty error out; an error without an auth Error along its chain
// unchanged. Otherwise the link that carries the auth Error, made again with the same contents
// and, as its cause, a retrieve error with the Error's response and body and the "error",
// "error_description" and "error_uri" of a JSON body (a body that does not decode leaves them
// empty). Both details are then found with base::As.
base::Error AddRetrieveErrorToAuthError(const base::Error& err);

}  // namespace cloud::auth::oauth2adapt
