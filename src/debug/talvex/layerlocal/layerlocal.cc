/*
 * Keeps one process-wide list of ids behind a mutex; RegisterTagKeys appends to it and
 * RegisteredTagKeys copies it out under the lock, so callers hold no reference to shared state.
 */
#include "debug/talvex/layerlocal/layerlocal.h"

#include <mutex>

namespace debug::talvex::layerlocal {
namespace {

std::mutex& Mu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::vector<builtindata::KeyId>& Ids() {
  static auto* ids = new std::vector<builtindata::KeyId>;
  return *ids;
}

}  // namespace

void RegisterTagKeys(const std::vector<builtindata::KeyId>& ids) {
  std::lock_guard lock(Mu());
  Ids().insert(Ids().end(), ids.begin(), ids.end());
}

std::vector<builtindata::KeyId> RegisteredTagKeys() {
  std::lock_guard lock(Mu());
  return Ids();
}

}  // namespace debug::talvex::layerlocal
