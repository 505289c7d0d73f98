// rpc::ActiveMap: the calls in flight on one backend connection, by call id.
//
// The connection's reader looks up the call a response belongs to while calls come and go, so
// the map is split into 101 shards (a call id lives in shard id % 101), each under a lock of its
// own; only the entry count is shared, and it is atomic. Thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/spare_nodes.h"

namespace rpc {

class Call;

class ActiveMap {
 public:
  ActiveMap() = default;
  ActiveMap(const ActiveMap&) = delete;
  ActiveMap& operator=(const ActiveMap&) = delete;

  // Files `call` under `id`, replacing a call filed there; the count grows only when the id
  // was absent.
  void Add(std::uint64_t id, std::shared_ptr<Call> call);
  // Removes the entry for `id` only when it is this very call; true when it did.
  bool Remove(std::uint64_t id, const Call* call);
  // The call filed under `id`, or null.
  std::shared_ptr<Call> Lookup(std::uint64_t id) const;
  // Empties the map, one shard at a time from shard 0, and returns the calls it held (in no
  // defined order within a shard). A call added to a shard already emptied stays: callers refuse
  // new calls first.
  std::vector<std::shared_ptr<Call>> MoveOut();
  // The number of entries, read without a lock.
  std::int32_t Count() const { return n_.load(std::memory_order_relaxed); }

  static constexpr std::size_t kShards = 101;

 private:
  // A shard on a cache line of its own, so that shards locked by different threads do not slow
  // each other down.
  using CallMap = std::unordered_map<std::uint64_t, std::shared_ptr<Call>>;
  struct alignas(64) Shard {
    mutable std::mutex mu;
    CallMap calls;                   // guarded by mu
    base::SpareNodes<CallMap> spare;  // guarded by mu; the nodes of removed calls
  };
  Shard& ShardOf(std::uint64_t id) { return shards_[id % kShards]; }
  const Shard& ShardOf(std::uint64_t id) const { return shards_[id % kShards]; }

  std::atomic<std::int32_t> n_{0};
  std::array<Shard, kShards> shards_;
};

}  // namespace rpc
