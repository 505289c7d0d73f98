/*
 * Stores plain pointers in locked shards and hands them to readers together with a reference.
 * Shards are locked one at a time, so a walk over the whole set is no picture of a single moment.
 */
#include "debug/requestz/trace_set.h"

#include "debug/requestz/trace_impl.h"

namespace debug::requestz {

void TraceSet::Put(std::uint64_t key, TraceImpl* t) {
  Shard& s = ShardOf(key);
  std::lock_guard lock(s.mu);
  s.spare.Assign(s.traces, key, t);
}

void TraceSet::Remove(std::uint64_t key, const TraceImpl* t) {
  Shard& s = ShardOf(key);
  std::lock_guard lock(s.mu);
  auto it = s.traces.find(key);
  // Another trace may have been put under this key since; its entry must stay.
  if (it != s.traces.end() && it->second == t) s.spare.Erase(s.traces, it);
}

TraceImpl* TraceSet::FindReferenced(std::uint64_t key) const {
  const Shard& s = ShardOf(key);
  std::lock_guard lock(s.mu);
  auto it = s.traces.find(key);
  // Removal needs this same mutex, so the trace cannot be recycled between find and Ref.
  if (it == s.traces.end() || !it->second->refs().Ref()) return nullptr;
  return it->second;
}

std::vector<TraceImpl*> TraceSet::AllReferenced() const {
  std::vector<TraceImpl*> traces;
  for (const Shard& s : shards_) {
    std::lock_guard lock(s.mu);
    for (const auto& [key, t] : s.traces) {
      if (t->refs().Ref()) traces.push_back(t);
    }
  }
  return traces;
}

std::size_t TraceSet::Size() const {
  std::size_t n = 0;
  for (const Shard& s : shards_) {
    std::lock_guard lock(s.mu);
    n += s.traces.size();
  }
  return n;
}

}  // namespace debug::requestz
