/*
 * Keeps a process-wide map from name to adapter constructor behind one mutex, reached through a
 * function-local static so that it exists on first use even without Init.
 */
#include "debug/mireth/clientadapter/clientadapter.h"

#include <map>
#include <mutex>
#include <string>

namespace debug::mireth::clientadapter {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, Constructor, std::less<>> constructors;
};

Registry& TheRegistry() {
  // Never deleted, so code that runs during static destruction can still use it.
  static auto* registry = new Registry();
  return *registry;
}

}  // namespace

void Init() { TheRegistry(); }

void Register(std::string_view name, Constructor constructor) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  if (constructor) {
    r.constructors.insert_or_assign(std::string(name), std::move(constructor));
  } else if (auto it = r.constructors.find(name); it != r.constructors.end()) {
    r.constructors.erase(it);
  }
}

Constructor Get(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.constructors.find(name);
  // Hands out a copy, so the caller runs the constructor without holding the registry's lock.
  return it == r.constructors.end() ? Constructor() : it->second;
}

}  // namespace debug::mireth::clientadapter
