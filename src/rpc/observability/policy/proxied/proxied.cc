/*
 * Stores the exemption in a request context under the address of kExemptKey and reads it back.
 */
#include "rpc/observability/policy/proxied/proxied.h"

#include <any>

namespace rpc::observability::policy::proxied {

bool IsExempt(const base::ContextPtr& ctx) {
  if (!ctx) return false;
  const std::any* value = ctx->Value(&kExemptKey);
  if (value == nullptr) return false;
  // The pointer form gives null for another type instead of throwing, so a stored string "true"
  // does not exempt.
  const bool* exempt = std::any_cast<bool>(value);
  return exempt != nullptr && *exempt;
}

base::ContextPtr WithExempt(base::ContextPtr parent, bool exempt) {
  return base::WithValue(std::move(parent), &kExemptKey, exempt);
}

}  // namespace rpc::observability::policy::proxied
