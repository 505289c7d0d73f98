/*
 * Copies the shared pointer, so detached work shares the same handle; any_cast on a pointer gives
 * null for another type instead of throwing.
 */
#include "debug/talvex/preserve.h"

#include <memory>

#include "debug/talvex/talvex.h"

namespace debug::talvex {

detach::Preserved PreserveHandle(const std::any& value) {
  const auto* handle = std::any_cast<std::shared_ptr<const Handle>>(&value);
  if (handle == nullptr) return {};
  return {std::any(*handle), {}};
}

}  // namespace debug::talvex
