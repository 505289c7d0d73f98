/*
 * Answers questions about an account by asking its injected providers first and falling back to
 * defaults. For the two project properties, a provider's error ends the call, while an empty value
 * goes on to the internal helpers together with the credentials document. The universe domain
 * falls back to the deployment values instead. Only the token provider can change after
 * construction.
 */
#include "cloud/auth/credentials.h"

#include <utility>

#include "cloud/auth/internal/internal.h"
#include "cloud/deployment/deployment.h"

namespace cloud::auth {

Credentials::Credentials(CredentialsOptions options)
    : json_(std::move(options.JSON)),
      project_id_(std::move(options.ProjectIDProvider)),
      quota_project_id_(std::move(options.QuotaProjectIDProvider)),
      universe_domain_(std::move(options.UniverseDomainProvider)),
      provider_(std::move(options.TokenProvider)) {}

base::Result<std::string> Credentials::ProjectID(const base::ContextPtr& ctx) const {
  std::string value;
  if (project_id_) {
    auto v = project_id_->GetProperty(ctx);
    if (!v) return v;
    value = *std::move(v);
  }
  return internal::GetProjectID(json_ ? *json_ : "", value);
}

base::Result<std::string> Credentials::QuotaProjectID(const base::ContextPtr& ctx) const {
  std::string value;
  if (quota_project_id_) {
    auto v = quota_project_id_->GetProperty(ctx);
    if (!v) return v;
    value = *std::move(v);
  }
  return internal::GetQuotaProject(json_ ? *json_ : "", value);
}

base::Result<std::string> Credentials::UniverseDomain(const base::ContextPtr& ctx) const {
  if (universe_domain_) {
    auto v = universe_domain_->GetProperty(ctx);
    // Errors and non-empty values leave here; only a successful empty answer falls through to the
    // default.
    if (!v || !v->empty()) return v;
  }
  return deployment::Get().default_universe_domain;
}

base::Result<auth::Token> Credentials::Token(const base::ContextPtr& ctx) const {
  // The loaded pointer lives until the call returns, so a concurrent SetTokenProvider cannot
  // destroy the provider in use.
  return provider_.load()->Token(ctx);
}

std::shared_ptr<const Credentials> NewCredentials(CredentialsOptions options) {
  return std::make_shared<const Credentials>(std::move(options));
}

}  // namespace cloud::auth
