/*
 * Puts a call's validated security into a child request context and reads it back as a borrowed
 * pointer.
 */
#include "security/securityinternalkeys/keys.h"

#include <any>
#include <utility>

namespace security::securityinternalkeys {

base::ContextPtr WithValidatedSecurity(base::ContextPtr parent, std::shared_ptr<const ValidatedSecurity> value) {
  return base::WithValue(std::move(parent), &kContextKey, std::any(std::move(value)));
}

const ValidatedSecurity* FromContext(const base::ContextPtr& ctx) {
  if (!ctx) return nullptr;
  const std::any* value = ctx->Value(&kContextKey);
  if (value == nullptr) return nullptr;
  // The cast matches this exact shared_ptr type only: a value stored as a pointer to a derived
  // class would read as null.
  const auto* held = std::any_cast<std::shared_ptr<const ValidatedSecurity>>(value);
  return held ? held->get() : nullptr;
}

}  // namespace security::securityinternalkeys
