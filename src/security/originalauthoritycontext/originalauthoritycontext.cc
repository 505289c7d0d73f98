/*
 * Stores an original authority in a context and reads it back, going through a pointer to the
 * protobuf base class.
 */
#include "security/originalauthoritycontext/originalauthoritycontext.h"

#include <any>
#include <memory>

namespace security::originalauthoritycontext {
namespace {

using Held = std::shared_ptr<const google::protobuf::Message>;

}  // namespace

base::ContextPtr WithOriginalAuthority(base::ContextPtr parent, const credentials::OriginalAuthority& authority) {
  // The pointer is converted to the base type before it goes into the any, because any_cast
  // matches only the exact type that was stored.
  return base::WithValue(std::move(parent), &kOaContextKey,
                         std::any(Held(std::make_shared<credentials::OriginalAuthority>(authority))));
}

const credentials::OriginalAuthority* FromContext(const base::ContextPtr& ctx) {
  if (!ctx) return nullptr;
  const std::any* value = ctx->Value(&kOaContextKey);
  if (value == nullptr) return nullptr;
  const Held* held = std::any_cast<Held>(value);
  // The context keeps ownership, so the result must not outlive it.
  return held ? dynamic_cast<const credentials::OriginalAuthority*>(held->get()) : nullptr;
}

}  // namespace security::originalauthoritycontext
