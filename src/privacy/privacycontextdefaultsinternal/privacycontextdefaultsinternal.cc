/*
 * Keeps one replaceable callback for the whole process and calls a copy of it for each reported
 * product id.
 */
#include "privacy/privacycontextdefaultsinternal/privacycontextdefaultsinternal.h"

#include <mutex>
#include <utility>

namespace privacy::privacycontextdefaultsinternal {
namespace {

struct HookHolder {
  std::mutex mu;
  OriginProductIDHookFunc hook;  // guarded by mu; empty: do nothing
};

HookHolder& TheHook() {
  // Built on first use and never freed, so it outlasts static destruction at exit.
  static auto* holder = new HookHolder();
  return *holder;
}

}  // namespace

void OriginProductIDHook(std::int32_t product_id, privacy::context::PrivacyContextDefaultConfig::Source source) {
  OriginProductIDHookFunc hook;
  {
    std::lock_guard lock(TheHook().mu);
    // The copy keeps the callable alive if another thread replaces it mid-call.
    hook = TheHook().hook;
  }
  if (hook) hook(product_id, source);
}

void SetOriginProductIDHook(OriginProductIDHookFunc hook) {
  std::lock_guard lock(TheHook().mu);
  TheHook().hook = std::move(hook);
}

}  // namespace privacy::privacycontextdefaultsinternal
