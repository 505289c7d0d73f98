// idtoken: Credentials whose tokens are OpenID Connect ID tokens for one audience, made from
// whatever credentials the environment offers: the VM metadata server's identity endpoint, a
// service-account key (the two-legged flow asking for an ID token, or the IAM credentials
// service outside the default universe), or the impersonation of the service account that an
// impersonated-service-account or external-account document names.
//
//   idtoken::Options o{.Audience = "https://service.example"};
//   auto creds = idtoken::NewCredentials(ctx, &o);
//
// The credentials are immutable once returned and keep their tokens in a token cache, so any
// number of threads may ask for them at once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/jwt/jwt.h"

namespace cloud::platform::http {
class Client;
}
namespace cloud::transport::hurm::internallog {
class Logger;
}

namespace cloud::auth::credentials::idtoken {

// The form of a metadata-server ID token.
enum ComputeTokenFormat : int {
  // As ComputeTokenFormatFull.
  ComputeTokenFormatDefault = 0,
  // The standard token, without the instance's details.
  ComputeTokenFormatStandard = 1,
  // The full token, with the project's and instance's details.
  ComputeTokenFormatFull = 2,
  // The full token with the instance's license codes.
  ComputeTokenFormatFullWithLicense = 3,
};

struct Options {
  // The audience the ID token is issued for; required.
  std::string Audience{};
  idtoken::ComputeTokenFormat ComputeTokenFormat = ComputeTokenFormatDefault;
  // Extra claims of a service account's token; any map, even an empty one, is refused on the
  // metadata server.
  std::optional<jwt::ClaimMap> CustomClaims{};
  // A credentials document by path, or the document itself; at most one of the two.
  std::string CredentialsFile{};
  std::string CredentialsJSON{};
  // The client of token requests; null: a new default client.
  std::shared_ptr<const platform::http::Client> Client{};
  // Null: the logger the environment selects, on standard error.
  std::shared_ptr<const transport::hurm::internallog::Logger> Logger{};
};

// ID-token credentials for opts->Audience. The document is CredentialsJSON, else the file
// CredentialsFile names, else the file HALVANE_APPLICATION_CREDENTIALS names (a file that cannot
// be read counts as none). Without one, on a cloud VM the tokens come from the metadata server;
// otherwise default detection runs over the document (or none) and its type decides:
// "service_account", "impersonated_service_account" or "external_account".
// Errors, checked before anything is read: "idtoken: opts must be provided", "idtoken: Audience
// must be provided", "idtoken: CredentialsFile and CredentialsJSON must not both be provided";
// then "idtoken: Options.CustomClaims can't be used with the metadata service, please provide a
// service account if you would like to use this feature", those of detection and of the
// document, and "idtoken: unsupported credentials type: <type>".
base::Result<std::shared_ptr<const auth::Credentials>> NewCredentials(const base::ContextPtr& ctx,
                                                                     const Options* opts);

}  // namespace cloud::auth::credentials::idtoken
