/*
 * Gives the holder its basic operations. Each one turns away a null holder first, then reads or
 * changes the stored optional context in a callback that runs under the holder's lock. Copies, not
 * references, cross that lock in both directions, except in Update, which lends the message to its
 * callback. The last two functions tie a holder to a request context: one attaches a new holder
 * under the wrapper key, the other finds it by the same key and type.
 */
#include "privacy/wrapper/wrapper.h"

#include <any>

#include "privacy/wrapper/holder_access.h"
#include "privacy/wrapper/holder_key.h"

namespace privacy::wrapper {

std::shared_ptr<PrivacyContextWrapper> Clone(const PrivacyContextWrapper* holder) {
  if (holder == nullptr) return nullptr;
  auto clone = std::make_shared<PrivacyContextWrapper>();
  // The copy is taken under the source's lock and moved in under the clone's, so the two locks are
  // not held together.
  auto copy = HolderAccess::Locked(*holder, [](const std::optional<PrivacyContext>& pc) { return pc; });
  HolderAccess::Locked(*clone, [&copy](std::optional<PrivacyContext>& pc) { pc = std::move(copy); });
  return clone;
}

std::optional<PrivacyContext> Get(const PrivacyContextWrapper* holder, int reason) {
  if (holder == nullptr) return std::nullopt;
  return HolderAccess::Locked(*holder, [reason](const std::optional<PrivacyContext>& pc) -> std::optional<PrivacyContext> {
    if (!pc) return std::nullopt;
    return Convert(*pc, reason);
  });
}

std::pair<std::int32_t, bool> OriginAssociatedProductID(const PrivacyContextWrapper* holder) {
  if (holder == nullptr) return {0, false};
  return HolderAccess::Locked(*holder, [](const std::optional<PrivacyContext>& pc) -> std::pair<std::int32_t, bool> {
    if (!pc || !pc->has_prequest()) return {0, false};
    // Value and presence are read under one lock. An id set to 0 gives (0, true), an unset one (0,
    // false).
    return {pc->prequest().origin_associated_product_id(), pc->prequest().has_origin_associated_product_id()};
  });
}

void Put(PrivacyContextWrapper* holder, const PrivacyContext* pc) {
  if (holder == nullptr) return;
  // The deep copy is made before locking, so the lock covers just the move.
  PrivacyContext copy = pc != nullptr ? *pc : PrivacyContext();
  HolderAccess::Locked(*holder, [&copy](std::optional<PrivacyContext>& stored) { stored = std::move(copy); });
}

void Update(PrivacyContextWrapper* holder, const std::function<void(PrivacyContext&)>& fn) {
  if (holder == nullptr) return;
  HolderAccess::Locked(*holder, [&fn](std::optional<PrivacyContext>& pc) { fn(StoredOrEmpty(pc)); });
}

base::status::Status SetID(PrivacyContextWrapper* holder, const PrivacyContextId& id) {
  if (holder == nullptr) {
    return base::status::Status(nullptr, 9, "The PrivacyContextWrapper is nil, the ID cannot be set.");
  }
  // The check and the store share one lock, so of two racing callers only the first sets its id.
  return HolderAccess::Locked(*holder, [&id](std::optional<PrivacyContext>& pc) {
    PrivacyContext& stored = StoredOrEmpty(pc);
    if (stored.has_id()) {
      return base::status::Status(nullptr, 6, "The PrivacyContext already contains an ID, it cannot be over-written.");
    }
    *stored.mutable_id() = id;
    return base::status::Status();
  });
}

base::ContextPtr WithNewHolder(base::ContextPtr parent) {
  return base::WithValue(std::move(parent), internal::WrapperKey(), std::make_shared<PrivacyContextWrapper>());
}

std::shared_ptr<PrivacyContextWrapper> FromContext(const base::ContextPtr& ctx) {
  if (ctx == nullptr) return nullptr;
  const std::any* value = ctx->Value(internal::WrapperKey());
  if (value == nullptr) return nullptr;
  // The pointer form of any_cast gives null for a value of another type, where the reference form
  // would throw.
  const auto* holder = std::any_cast<std::shared_ptr<PrivacyContextWrapper>>(value);
  return holder != nullptr ? *holder : nullptr;
}

}  // namespace privacy::wrapper
