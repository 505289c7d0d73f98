// NewIDTokenCredentials: Credentials whose tokens are ID tokens of a named service account,
// minted by the IAM credentials service (generateIdToken) on behalf of base credentials.
//
//   impersonate::IDTokenOptions o{.Audience = "https://service.example",
//                                 .TargetServiceAccount = "sa@project.example"};
//   auto creds = impersonate::NewIDTokenCredentials(ctx, &o);
//
// The credentials are immutable once returned; their tokens are kept in a token cache, so any
// number of threads may ask for them at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cloud/auth/credentials.h"

namespace cloud::platform::http {
class Client;
}
namespace cloud::transport::hurm::internallog {
class Logger;
}

namespace cloud::auth::credentials::impersonate {

struct IDTokenOptions {
  // The audience the ID token is issued for; required.
  std::string Audience{};
  // The e-mail address of the service account to impersonate; required.
  std::string TargetServiceAccount{};
  // Ask for the "email" and "email_verified" claims in the token.
  bool IncludeEmail = false;
  // E-mail addresses of the delegation chain, in order.
  std::vector<std::string> Delegates{};
  // The base credentials; null: detected (cloud-platform scope, self-signed JWTs allowed).
  std::shared_ptr<const auth::Credentials> Credentials{};
  // An HTTP client that authenticates the IAM call itself; null: one built with
  // httptransport::NewClient over the base credentials.
  std::shared_ptr<const platform::http::Client> Client{};
  // The universe domain of the built client; empty: the default.
  std::string UniverseDomain{};
  // Null: the logger the environment selects, on standard error.
  std::shared_ptr<const transport::hurm::internallog::Logger> Logger{};
};

// Credentials of ID tokens for opts->TargetServiceAccount, cached with an early expiry of 225
// seconds. Their universe domain is that of the base credentials, or the default one when a
// client was given without credentials; they carry no document, project or quota project.
// Errors: "impersonate: options must be provided", "impersonate: audience must be provided",
// "impersonate: target service account must be provided", then those of credential detection
// and of httptransport::NewClient. NewClient wraps the base credentials' token provider in a
// token cache.
base::Result<std::shared_ptr<const auth::Credentials>> NewIDTokenCredentials(const base::ContextPtr& ctx,
                                                                            const IDTokenOptions* opts);

}  // namespace cloud::auth::credentials::impersonate
