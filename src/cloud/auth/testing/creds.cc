/*
 * Builds Credentials from constant parts: each property value is copied into its lambda and the
 * token is moved into its provider, so the result stays usable after the caller's arguments are
 * gone.
 */
#include "cloud/auth/testing/creds.h"

namespace cloud::auth::testing {

std::shared_ptr<const CredentialsPropertyProvider> Property(std::string value) {
  return std::make_shared<CredentialsPropertyFunc>(
      [value](const base::ContextPtr&) -> base::Result<std::string> { return value; });
}

std::shared_ptr<const Credentials> Creds(auth::Token token, std::string quota, std::string universe) {
  CredentialsOptions o;
  o.TokenProvider = std::make_shared<FixedToken>(std::move(token));
  o.QuotaProjectIDProvider = Property(std::move(quota));
  o.UniverseDomainProvider = Property(std::move(universe));
  return NewCredentials(std::move(o));
}

}  // namespace cloud::auth::testing
