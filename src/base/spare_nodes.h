// base::SpareNodes<Map>: a few nodes that a node-based map (std::unordered_map, std::map) let
// go, kept for its next insertions, so that a map whose entries come and go at a steady count
// stops allocating a node per entry.
//
//   SpareNodes<std::unordered_map<std::uint64_t, Item*>> spare;  // next to the map, same lock
//   spare.Assign(map, id, item);
//   spare.Erase(map, map.find(id));
//
// It keeps at most kMax nodes (their keys, and values reset to a default value) and frees the
// rest. Not thread-safe: whatever guards the map guards its spare nodes.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace base {

template <class Map, std::size_t kMax = 4>
class SpareNodes {
 public:
  // Sets `key` to `value` in `map`: the entry there is given the value, else a new entry is made
  // in a spare node when one is kept. The entry's position, and whether it is new.
  template <class V>
  std::pair<typename Map::iterator, bool> Assign(Map& map, const typename Map::key_type& key, V&& value) {
    if (count_ == 0) return map.insert_or_assign(key, std::forward<V>(value));
    if (auto it = map.find(key); it != map.end()) {
      it->second = std::forward<V>(value);
      return {it, false};
    }
    typename Map::node_type node = std::move(spare_[--count_]);
    node.key() = key;
    node.mapped() = std::forward<V>(value);
    return {map.insert(std::move(node)).position, true};
  }

  // Erases the entry at `it` (which must be an entry of `map`), keeping its node while fewer than
  // kMax are kept. Its value is destroyed here, as erase would.
  void Erase(Map& map, typename Map::iterator it) {
    if (count_ == kMax) {
      map.erase(it);
      return;
    }
    typename Map::node_type node = map.extract(it);
    node.mapped() = typename Map::mapped_type();
    spare_[count_++] = std::move(node);
  }

  // The nodes kept.
  std::size_t size() const { return count_; }

 private:
  std::array<typename Map::node_type, kMax> spare_;  // spare_[0..count_) hold nodes
  std::size_t count_ = 0;
};

}  // namespace base
