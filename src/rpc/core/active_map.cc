/*
 * Keeps calls by id in separately locked shards. Add, Remove and MoveOut adjust the shared count
 * while holding the shard's lock, and the nodes of removed entries pass through the shard's spare
 * list to later additions.
 */
#include "rpc/core/active_map.h"

namespace rpc {

void ActiveMap::Add(std::uint64_t id, std::shared_ptr<Call> call) {
  Shard& shard = ShardOf(id);
  std::lock_guard lock(shard.mu);
  // The second member is true only for a new entry, so replacing a call leaves the count alone.
  if (shard.spare.Assign(shard.calls, id, std::move(call)).second) n_.fetch_add(1, std::memory_order_relaxed);
}

bool ActiveMap::Remove(std::uint64_t id, const Call* call) {
  // Declared before the lock and so destroyed after it; if this is the last reference, the Call's
  // destructor runs without holding up the shard.
  std::shared_ptr<Call> removed;  // released after the lock
  Shard& shard = ShardOf(id);
  std::lock_guard lock(shard.mu);
  auto it = shard.calls.find(id);
  if (it == shard.calls.end() || it->second.get() != call) return false;
  removed = std::move(it->second);
  shard.spare.Erase(shard.calls, it);
  n_.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

std::shared_ptr<Call> ActiveMap::Lookup(std::uint64_t id) const {
  const Shard& shard = ShardOf(id);
  std::lock_guard lock(shard.mu);
  auto it = shard.calls.find(id);
  return it == shard.calls.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Call>> ActiveMap::MoveOut() {
  std::vector<std::shared_ptr<Call>> out;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mu);
    for (auto& [id, call] : shard.calls) out.push_back(std::move(call));
    n_.fetch_sub(static_cast<std::int32_t>(shard.calls.size()), std::memory_order_relaxed);
    shard.calls.clear();
  }
  return out;
}

}  // namespace rpc
