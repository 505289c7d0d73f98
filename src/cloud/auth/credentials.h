// Credentials: a token provider together with the lazily resolved properties of the account it
// speaks for (project, quota project, universe domain) and the credentials document it was made
// from, if any. Credentials is itself a TokenProvider.
//
// Thread-safe: any number of threads may ask for tokens and properties at once. The token
// provider is the one part that may change after construction: SetTokenProvider replaces it
// atomically (the authenticated transports wrap it in a token cache), and each call uses the
// provider current when it starts.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "cloud/auth/property.h"
#include "cloud/auth/token.h"

namespace cloud::auth {

struct CredentialsOptions {
  // REQUIRES: not null.
  std::shared_ptr<const auth::TokenProvider> TokenProvider{};
  // The credentials document, when the credentials were made from one.
  std::optional<std::string> JSON{};
  // Each may be null.
  std::shared_ptr<const CredentialsPropertyProvider> ProjectIDProvider{};
  std::shared_ptr<const CredentialsPropertyProvider> QuotaProjectIDProvider{};
  std::shared_ptr<const CredentialsPropertyProvider> UniverseDomainProvider{};
};

class Credentials final : public TokenProvider {
 public:
  explicit Credentials(CredentialsOptions options);

  // The credentials document, or nothing.
  const std::optional<std::string>& JSON() const { return json_; }

  // The provider's value (its error unchanged); an empty value, or no provider, falls back to
  // HALVANE_CLOUD_PROJECT and then to the document's "project_id" or "project".
  base::Result<std::string> ProjectID(const base::ContextPtr& ctx) const;
  // The provider's value (its error unchanged); an empty value, or no provider, falls back to
  // HALVANE_CLOUD_QUOTA_PROJECT and then to the document's "quota_project_id".
  base::Result<std::string> QuotaProjectID(const base::ContextPtr& ctx) const;
  // The provider's value (its error unchanged); an empty value, or no provider, is the
  // deployment's default universe domain.
  base::Result<std::string> UniverseDomain(const base::ContextPtr& ctx) const;

  // A token of the current provider.
  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override;

  std::shared_ptr<const auth::TokenProvider> TokenProvider() const { return provider_.load(); }
  // REQUIRES: `tp` is not null.
  void SetTokenProvider(std::shared_ptr<const auth::TokenProvider> tp) const { provider_.store(std::move(tp)); }

 private:
  const std::optional<std::string> json_;
  const std::shared_ptr<const CredentialsPropertyProvider> project_id_;
  const std::shared_ptr<const CredentialsPropertyProvider> quota_project_id_;
  const std::shared_ptr<const CredentialsPropertyProvider> universe_domain_;
  // Replaced whole by SetTokenProvider, read without a lock.
  mutable std::atomic<std::shared_ptr<const auth::TokenProvider>> provider_;
};

// A shared Credentials made of `options`.
std::shared_ptr<const Credentials> NewCredentials(CredentialsOptions options);

}  // namespace cloud::auth
