/*
 * Keeps the registered constructor in one atomic slot, so replacing it and asking for a support
 * may overlap across threads.
 */
#include "rpc/observability/policy/rpcpsp/rpcpsp.h"

#include <atomic>

namespace rpc::observability::policy::rpcpsp {
namespace {

std::atomic<std::shared_ptr<const ClientSupportConstructor>>& Constructor() {
  static auto* slot = new std::atomic<std::shared_ptr<const ClientSupportConstructor>>();
  return *slot;
}

}  // namespace

void RegisterClientSupportConstructor(ClientSupportConstructor make) {
  // An empty function is stored as null, so NewClientSupport needs to test only the pointer and
  // never calls an empty std::function.
  Constructor().store(make ? std::make_shared<const ClientSupportConstructor>(std::move(make)) : nullptr);
}

base::Result<std::shared_ptr<const ClientSupport>> NewClientSupport() {
  // The loaded pointer keeps the constructor alive through the call below, even if another thread
  // replaces or removes it meanwhile.
  auto make = Constructor().load();
  if (!make) return base::Fail(base::Error("psp client support not registered"));
  return (*make)();
}

}  // namespace rpc::observability::policy::rpcpsp
