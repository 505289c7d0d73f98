// halvane: the cloud's credentials for the platform OAuth 2.0 vocabulary: default-credential
// discovery, credentials from a credentials document, self-signed JWT access-token sources and
// the reusing token source. Built on the credentials library (credential detection, the
// credentials of each kind of document, the token cache) through the adapters of oauth2adapt.
//
// Every function may be called from several threads at once; what they return is thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/oauth2/oauth2.h"

namespace cloud::platform::http {
class Client;
}

namespace cloud::platform::oauth2::halvane {

// The caller's default credentials for `scopes`: the document HALVANE_APPLICATION_CREDENTIALS
// names, else the user's well-known credentials file, else the metadata server of the cloud VM
// (its default service account; tokens carry "oauth2.halvane.tokenSource" = "compute-metadata"
// and "oauth2.halvane.serviceAccount" = "default"). The project id is asked once, under `ctx`;
// the universe-domain function asks under `ctx` too. The record's JSON is the document found,
// empty for the metadata server. Errors as detection gives them, the not-found text included.
base::Result<CredentialsPtr> FindDefaultCredentials(const base::ContextPtr& ctx, std::vector<std::string> scopes);

struct CredentialsParams {
  std::vector<std::string> Scopes{};
  // The token endpoint for documents that name none (authorized-user documents, service
  // accounts without "token_uri"); empty means the default token endpoint.
  std::string TokenURL{};
  // TokenURL is the mutual-TLS token endpoint: it then replaces a document's own "token_uri".
  bool TokenURLIsMTLS = false;
  // The HTTP client of token requests; null means the default client.
  std::shared_ptr<const http::Client> Client{};
};

// Credentials of the credentials document `json` (any kind the credentials library builds),
// as `params` say. A document's own "token_uri" wins over params.TokenURL unless that is marked
// as the mutual-TLS endpoint. The record's JSON is `json` as given.
base::Result<CredentialsPtr> CredentialsFromJSON(const base::ContextPtr& ctx, std::string_view json,
                                                 const CredentialsParams& params);

// A source of JWTs that the service account of the document `json` signs itself: carrying
// `scopes`, or with `audience` as their audience. Each token is reused until it is about to
// expire. Errors: the document's decoding, the key's, and "credentials: both scopes and audience
// are empty" for neither.
base::Result<TokenSourcePtr> JWTAccessTokenSourceWithScope(std::string_view json, std::vector<std::string> scopes);
base::Result<TokenSourcePtr> JWTAccessTokenSourceFromJSON(std::string_view json, std::string audience);

// A source that keeps the last token of `src` (REQUIRES: not null) and asks `src` again only
// when there is none or it is within kExpiryDelta of its expiry; concurrent callers wait for the
// one request. A failure is returned and the last token kept. Tokens come back whole (refresh
// token and extra values included). A null `clock` is the real clock.
TokenSourcePtr ReuseTokenSource(TokenSourcePtr src, std::shared_ptr<const base::Clock> clock = nullptr);

}  // namespace cloud::platform::oauth2::halvane
