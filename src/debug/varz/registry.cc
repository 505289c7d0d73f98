/*
 * Holds each published variable twice, in a map for lookup by name and in a list for ordered
 * output, with one lock over both so they agree.
 */
#include "debug/varz/registry.h"

#include <mutex>

#include "base/log/log.h"

namespace debug::varz {

void Registry::Publish(std::string_view name, const Var& v) {
  std::unique_lock lock(mu_);
  const auto [it, added] = by_name_.emplace(std::string(name), &v);
  if (!added) base::log::Fatal("Reuse of varz name:", name);
  ordered_.push_back(KeyValue{it->first, &v});
}

const Var* Registry::Find(std::string_view name) const {
  std::shared_lock lock(mu_);
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

std::vector<KeyValue> Registry::Entries() const {
  std::shared_lock lock(mu_);
  return ordered_;
}

Registry& DefaultRegistry() {
  // Never deleted, so destructors of static objects can still use it at exit.
  static Registry* const registry = new Registry;
  return *registry;
}

void Publish(std::string_view name, const Var& v) { DefaultRegistry().Publish(name, v); }

}  // namespace debug::varz
