#include "cloud/auth/internal/universe_domain.h"

#include "cloud/deployment/deployment.h"

namespace cloud::auth::internal {

base::Result<std::string> ComputeUniverseDomainProvider::GetProperty(const base::ContextPtr& ctx) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (answer_) return *answer_;
  auto value = client_->GetWithContext(ctx, "universe/universe-domain");
  if (!value && metadata::IsNotDefined(value.error())) value = deployment::Get().default_universe_domain;
  // A caller whose own deadline or cancellation cut the request must not fix the answer for the
  // provider's whole life.
  if (!value && ctx->Err()) return value;
  answer_ = value;
  return value;
}

}  // namespace cloud::auth::internal
