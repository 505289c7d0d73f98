// The longest-prefix answer computed the slow way, over every key of a std::map: what tests and
// the fuzz target compare qp::Trie with.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qp::testing {

// The longest key of `model` that is a prefix of `key`, with its value; nothing when none is.
template <class V>
std::optional<std::pair<std::string, V>> BruteForceLongestPrefix(const std::map<std::string, V>& model,
                                                                 std::string_view key) {
  std::optional<std::pair<std::string, V>> best;
  for (const auto& [k, v] : model) {
    if (key.starts_with(k) && (!best || k.size() > best->first.size())) best = std::make_pair(k, v);
  }
  return best;
}

}  // namespace qp::testing
