/*
 * Builds credentials whose tokens are ID tokens that IAM mints for another service account. The
 * options are checked first, then an HTTP client is settled on: the caller's own, or one built
 * over given or detected base credentials. That client goes with the audience, target and
 * delegates into an IDTokenIAMOptions, which does the minting when asked for a token, behind a
 * caching provider. One universe domain provider serves both the choice of IAM host and the
 * returned credentials' own answer.
 */
#include "cloud/auth/credentials/impersonate/idtoken.h"

#include <utility>

#include "base/error.h"
#include "cloud/auth/credentials/detect.h"
#include "cloud/auth/credentials/impersonate/impersonate.h"
#include "cloud/auth/httptransport/httptransport.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/auth/token_cache.h"
#include "cloud/deployment/deployment.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::credentials::impersonate {

namespace internallog = transport::hurm::internallog;

base::Result<std::shared_ptr<const auth::Credentials>> NewIDTokenCredentials(const base::ContextPtr& ctx,
                                                                            const IDTokenOptions* opts) {
  // These checks come before detection, so a missing option is reported without looking for
  // credentials.
  if (opts == nullptr) return base::Fail(base::Error("impersonate: options must be provided"));
  if (opts->Audience.empty()) return base::Fail(base::Error("impersonate: audience must be provided"));
  if (opts->TargetServiceAccount.empty()) {
    return base::Fail(base::Error("impersonate: target service account must be provided"));
  }
  const internallog::LoggerPtr logger = internallog::New(opts->Logger);

  std::shared_ptr<const auth::Credentials> base_creds = opts->Credentials;
  std::shared_ptr<const platform::http::Client> client = opts->Client;
  // With a client given, detection is skipped, and base credentials given beside it serve only to
  // answer for the universe domain.
  if (!client) {
    if (!base_creds) {
      DetectOptions detect{.Scopes = {deployment::CloudPlatformScope()}, .UseSelfSignedJWT = true, .Logger = logger};
      auto detected = DetectDefault(&detect);
      if (!detected) return base::Fail(detected.error());
      base_creds = std::move(*detected);
    }
    // The base credentials authenticate the IAM call.
    httptransport::Options hopts;
    hopts.Credentials = base_creds;
    hopts.UniverseDomain = opts->UniverseDomain;
    hopts.Logger = logger;
    auto built = httptransport::NewClient(ctx, &hopts);
    if (!built) return base::Fail(built.error());
    client = std::move(*built);
  }

  std::shared_ptr<const CredentialsPropertyProvider> universe_domain;
  if (base_creds) {
    // The lambda holds its own reference to the base credentials, which keeps them alive as long
    // as the provider.
    universe_domain = std::make_shared<const CredentialsPropertyFunc>(
        [base_creds](const base::ContextPtr& c) { return base_creds->UniverseDomain(c); });
  } else {
    universe_domain = std::make_shared<const internal::StaticProperty>(deployment::Get().default_universe_domain);
  }

  auto iam = std::make_shared<IDTokenIAMOptions>();
  iam->Client = std::move(client);
  iam->Logger = logger;
  // Copied rather than moved, because the same provider goes into copts below.
  iam->UniverseDomain = universe_domain;
  iam->ServiceAccountEmail = opts->TargetServiceAccount;
  iam->Audience = opts->Audience;
  iam->IncludeEmail = opts->IncludeEmail;
  for (const std::string& d : opts->Delegates) iam->Delegates.push_back(internal::FormatIAMServiceAccountResource(d));

  CachedTokenProviderOptions cache{.ExpiryMargin = kDefaultExpiryMargin};
  CredentialsOptions copts;
  copts.TokenProvider = NewCachedTokenProvider(std::move(iam), &cache);
  copts.UniverseDomainProvider = std::move(universe_domain);
  return auth::NewCredentials(std::move(copts));
}

}  // namespace cloud::auth::credentials::impersonate
