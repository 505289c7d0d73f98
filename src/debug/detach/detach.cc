/*
 * Keeps one process-wide table from key address to preserve function. Registration must come
 * first: the first lookup sets a flag, after which registering aborts the process.
 */
#include "debug/detach/detach.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace debug::detach {
namespace {

struct Registry {
  std::mutex mu;
  std::map<const void*, PreserveFunc> functions;  // guarded by mu
  std::atomic<bool> used{false};
};

Registry& TheRegistry() {
  // Never deleted, so the registry stays usable while other static objects are destroyed at exit.
  static auto* registry = new Registry();
  return *registry;
}

}  // namespace

void RegisterPreserveFunc(const void* key, PreserveFunc fn) {
  Registry& r = TheRegistry();
  if (r.used.load()) {
    std::fputs("panic: detach.RegisterPreserveFunc called after detach.FromContext\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
  std::lock_guard<std::mutex> l(r.mu);
  // Registering the same key again replaces its earlier function.
  r.functions[key] = std::move(fn);
}

const PreserveFunc* LookupForDetach(const void* key) {
  Registry& r = TheRegistry();
  // Set even when the key turns out to have no function.
  r.used.store(true);
  std::lock_guard<std::mutex> l(r.mu);
  auto it = r.functions.find(key);
  // The pointer stays valid after the lock is released, since map nodes do not move and nothing
  // here erases them.
  return it == r.functions.end() ? nullptr : &it->second;
}

}  // namespace debug::detach
