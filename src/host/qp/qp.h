// qp::Trie: a QP trie (quadbit-popcount trie) over the bytes of text keys, answering
// longest-prefix lookups.
//
// A node branches on one key byte in two steps: the byte's high half-byte picks a twig, its low
// half-byte a child of that twig. Both levels keep only the entries that exist, in a vector
// indexed by the population count of a 16-bit map below the entry's bit, so a node with one
// child costs one entry, not sixteen. A value whose key runs past the last branching is held in
// a childless node together with the rest of its key (its suffix); a node with children never
// keeps a suffix.
//
// Not safe for concurrent Set. Once a trie is no longer changed, any number of threads may look
// up in it at the same time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qp {

template <class V>
class Trie {
 public:
  // The result of LongestPrefix: `prefix` is a prefix of the text looked up (a view into it) and
  // `value` points at the held value, valid until the trie is next changed; nullptr when no
  // stored key is a prefix.
  struct Match {
    std::string_view prefix;
    const V* value = nullptr;
  };

  // Stores `value` under `key`, replacing the value of the same key; gives the older value, or
  // nothing when the key was new.
  std::optional<V> Set(std::string_view key, V value);

  // The longest stored key that is a prefix of `key` (the empty key is a prefix of every key).
  Match LongestPrefix(std::string_view key) const;

  Trie() = default;
  Trie(Trie&&) noexcept = default;
  Trie& operator=(Trie&&) noexcept = default;
  // Takes the nodes apart without recursion, so that any depth of key is safe to drop.
  ~Trie();

 private:
  struct Twig {
    std::uint16_t setmap = 0;     // bit l: a child for low half-byte l
    std::vector<Trie> children;   // one per set bit, in increasing order of l
  };

  // Position in a list indexed by `setmap` of the entry for `bit` (0 to 15).
  static std::size_t Position(std::uint16_t setmap, unsigned bit) {
    return static_cast<std::size_t>(std::popcount(static_cast<std::uint16_t>(setmap & ((1u << bit) - 1))));
  }
  static bool Has(std::uint16_t setmap, unsigned bit) { return (setmap >> bit) & 1u; }

  // The child for key byte `b`, made (empty) when it does not exist.
  Trie& ChildFor(unsigned char b);
  // The child for key byte `b`, or nullptr.
  const Trie* FindChild(unsigned char b) const;
  // REQUIRES: this node has no children and a non-empty suffix that differs from `rest`, the
  // key of a Set from position `i` on. Builds the chain of nodes for the bytes that the suffix
  // and `rest` share, moves the held value to where its key ends (the end of the chain, or a
  // child of it), advances `i` past the shared bytes and gives the end of the chain. Each byte
  // of the old suffix is copied at most once.
  Trie& SplitSuffix(std::string_view rest, std::size_t& i);

  std::uint16_t setmap_ = 0;     // bit h: a twig for high half-byte h
  bool is_set_ = false;          // the node holds a value
  std::vector<Twig> children_;   // one per set bit of setmap_, in increasing order of h
  std::string suffix_;           // rest of the held value's key; empty while the node has children
  V value_{};
};

template <class V>
Trie<V>& Trie<V>::ChildFor(unsigned char b) {
  const unsigned hi = b >> 4, lo = b & 15u;
  const std::size_t at = Position(setmap_, hi);
  if (!Has(setmap_, hi)) {
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(at), Twig{});
    setmap_ = static_cast<std::uint16_t>(setmap_ | (1u << hi));
  }
  Twig& twig = children_[at];
  const std::size_t pos = Position(twig.setmap, lo);
  if (!Has(twig.setmap, lo)) {
    twig.children.insert(twig.children.begin() + static_cast<std::ptrdiff_t>(pos), Trie{});
    twig.setmap = static_cast<std::uint16_t>(twig.setmap | (1u << lo));
  }
  return twig.children[pos];
}

template <class V>
const Trie<V>* Trie<V>::FindChild(unsigned char b) const {
  const unsigned hi = b >> 4, lo = b & 15u;
  if (!Has(setmap_, hi)) return nullptr;
  const Twig& twig = children_[Position(setmap_, hi)];
  if (!Has(twig.setmap, lo)) return nullptr;
  return &twig.children[Position(twig.setmap, lo)];
}

template <class V>
std::optional<V> Trie<V>::Set(std::string_view key, V value) {
  Trie* n = this;
  std::size_t i = 0;
  for (;;) {
    if (n->children_.empty()) {
      const std::string_view rest = key.substr(i);
      if (n->suffix_ == rest) break;
      if (n->suffix_.empty() && !n->is_set_) {
        n->suffix_ = std::string(rest);
        n->value_ = std::move(value);
        n->is_set_ = true;
        return std::nullopt;
      }
      if (!n->suffix_.empty()) n = &n->SplitSuffix(rest, i);
    }
    if (i == key.size()) break;
    n = &n->ChildFor(static_cast<unsigned char>(key[i]));
    ++i;
  }
  std::optional<V> old;
  if (n->is_set_) old = std::move(n->value_);
  n->value_ = std::move(value);
  n->is_set_ = true;
  return old;
}

template <class V>
Trie<V>& Trie<V>::SplitSuffix(std::string_view rest, std::size_t& i) {
  std::string old_suffix = std::move(suffix_);
  suffix_.clear();
  V old_value = std::move(value_);
  value_ = V{};
  is_set_ = false;
  const std::size_t common = static_cast<std::size_t>(
      std::mismatch(old_suffix.begin(), old_suffix.end(), rest.begin(), rest.end()).first - old_suffix.begin());
  Trie* n = this;
  for (std::size_t k = 0; k < common; ++k) n = &n->ChildFor(static_cast<unsigned char>(rest[k]));
  i += common;
  Trie* held = n;
  if (common < old_suffix.size()) {
    held = &n->ChildFor(static_cast<unsigned char>(old_suffix[common]));
    old_suffix.erase(0, common + 1);
    held->suffix_ = std::move(old_suffix);
  }
  held->value_ = std::move(old_value);
  held->is_set_ = true;
  return *n;
}

template <class V>
Trie<V>::~Trie() {
  // Each node's subtree is taken apart here, one twig at a time, so that a deep trie does not
  // destroy itself one stack frame per key byte.
  std::vector<Twig> pending = std::move(children_);
  while (!pending.empty()) {
    Twig twig = std::move(pending.back());
    pending.pop_back();
    for (Trie& child : twig.children) {
      for (Twig& grandchild : child.children_) pending.push_back(std::move(grandchild));
      child.children_.clear();
    }
  }
}

template <class V>
typename Trie<V>::Match Trie<V>::LongestPrefix(std::string_view key) const {
  Match best;
  const Trie* n = this;
  std::size_t i = 0;
  auto consider = [&] {
    if (n->is_set_ && key.substr(i).starts_with(n->suffix_)) {
      best = Match{key.substr(0, i + n->suffix_.size()), &n->value_};
    }
  };
  while (i < key.size()) {
    consider();
    const Trie* next = n->FindChild(static_cast<unsigned char>(key[i]));
    if (next == nullptr) return best;
    n = next;
    ++i;
  }
  consider();
  return best;
}

}  // namespace qp
