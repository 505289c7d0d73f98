// Creds: the credentials an API client calls its service with, as its DialSettings ask: the
// credentials the options carry, a credentials document (given, or read from a file), a token
// source, or else the default-credential discovery (HALVANE_APPLICATION_CREDENTIALS, the user's
// well-known file, the VM metadata server); service-account impersonation on top when the
// settings ask for it. With the new credential library switched on (IsNewAuthLibraryEnabled)
// the credentials come from its detection instead.
//
// Nothing is cached: every call walks the rules again and reads the environment and files anew.
// May run in several constructions at once; the records it returns are thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/oauth2/oauth2.h"
#include "cloud/transport/internal/settings.h"

namespace cloud::platform::http {
class Client;
}
namespace cloud::auth {
class Credentials;
}

namespace cloud::transport::internal {

// The credentials record for `settings`. Errors of the discovery, of the credentials library and
// of JSON decoding come back unchanged; beside them "cannot read credentials file: %v",
// "credential type mismatch: got %q, expected %q" (typed documents on the old path), "neither
// scopes or audience are available for the self-signed JWT" and the impersonation errors.
// `ctx` bounds the discovery and, for impersonated credentials, every later token request.
base::Result<platform::oauth2::CredentialsPtr> Creds(const base::ContextPtr& ctx, const DialSettings& settings);

// The credentials `settings` hand the credential library's own transports: the first of the
// internal, platform and credential-library records they carry, else credentials over their
// token source (with their quota project); null when they carry none of these.
std::shared_ptr<const auth::Credentials> AuthCredentialsForNewTransports(const DialSettings& settings);

// The quota project of a client: `quota_project` when not empty, else HALVANE_CLOUD_QUOTA_PROJECT
// when set and not empty, else the "quota_project_id" of the credentials' document (null `creds`,
// no document, a document that does not parse or a member that is not a text: "").
std::string GetQuotaProject(const platform::oauth2::Credentials* creds, std::string_view quota_project);

struct OAuth2Configuration {
  // The token endpoint for documents that name none.
  std::string token_url;
  // token_url is the mutual-TLS token endpoint, which then also replaces a document's own.
  bool mtls = false;
  // The client of token requests; null: the default client.
  std::shared_ptr<const platform::http::Client> client;
};
// The token endpoint and client of `settings`: the mutual-TLS endpoint when the mTLS mode is
// "always", or "auto" with a client-certificate source; the ordinary one otherwise. With a
// certificate source, a client of its own that presents it (server verification stays on);
// else the client `ctx` carries (WithHTTPClient, transport_defaults.h), else none. The
// certificate source's error is returned.
base::Result<OAuth2Configuration> GetOAuth2Configuration(const base::ContextPtr& ctx, const DialSettings& settings);

}  // namespace cloud::transport::internal
