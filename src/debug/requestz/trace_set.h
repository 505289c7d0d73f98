// A set of traces by a 64-bit key, split into 16 shards by key & 0xF, each with its own mutex
// on its own cache line, so that concurrent opens and finishes rarely meet. It holds no
// references: a reader references a trace while it holds the trace's shard mutex, and the
// trace is taken out (under that mutex) before it can be recycled. Internal to requestz; any
// thread may call any operation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/spare_nodes.h"

namespace debug::requestz {

class TraceImpl;

class TraceSet {
 public:
  static constexpr int kShards = 16;

  void Put(std::uint64_t key, TraceImpl* t);
  // Takes out the entry of `key` when it is `t`.
  void Remove(std::uint64_t key, const TraceImpl* t);
  // The trace of `key`, referenced; null when there is none or it is dead.
  TraceImpl* FindReferenced(std::uint64_t key) const;
  // Every alive trace, each referenced.
  std::vector<TraceImpl*> AllReferenced() const;
  std::size_t Size() const;

 private:
  using TraceMap = std::unordered_map<std::uint64_t, TraceImpl*>;
  struct alignas(64) Shard {
    mutable std::mutex mu;
    TraceMap traces;
    base::SpareNodes<TraceMap> spare;  // the nodes of removed traces, for the next ones; under mu
  };
  const Shard& ShardOf(std::uint64_t key) const { return shards_[key & 0xF]; }
  Shard& ShardOf(std::uint64_t key) { return shards_[key & 0xF]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace debug::requestz
