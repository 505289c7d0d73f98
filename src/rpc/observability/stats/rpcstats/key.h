// The key under which the statistics manager files a call: direction, service, peer, method
// and role. "*" in a field covers every value of that field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rpc::observability::stats::rpcstats {

inline constexpr std::string_view kWildcard = "*";
// StatType of a call this process made, and of one it served.
inline constexpr std::string_view kSent = "S";
inline constexpr std::string_view kReceived = "R";

struct Key {
  std::string StatType;  // exactly one character: kSent or kReceived
  std::string ServiceName;
  std::string PeerAddress;
  std::string Command;  // the method
  std::string Role;

  // The five fields joined by "$", unescaped: "S$Echo$*$Ping$*". Pages sort keys by it.
  std::string String() const;
  friend bool operator==(const Key&, const Key&) = default;
};

// A key's five fields as views, to look a key up without copying its texts. The texts must
// outlive the view.
struct KeyView {
  std::string_view StatType;
  std::string_view ServiceName;
  std::string_view PeerAddress;
  std::string_view Command;
  std::string_view Role;

  KeyView() = default;
  KeyView(std::string_view stat_type, std::string_view service, std::string_view peer, std::string_view command,
          std::string_view role)
      : StatType(stat_type), ServiceName(service), PeerAddress(peer), Command(command), Role(role) {}
  KeyView(const Key& key)  // NOLINT: implicit on purpose, so that a Key is found as itself
      : KeyView(key.StatType, key.ServiceName, key.PeerAddress, key.Command, key.Role) {}

  // A Key holding copies of the five texts.
  Key ToKey() const;
  friend bool operator==(const KeyView&, const KeyView&) = default;
};

// Hash and equality of keys and key views alike: a view finds the key of the same texts.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(const KeyView& key) const;
};
struct KeyEqual {
  using is_transparent = void;
  bool operator()(const KeyView& a, const KeyView& b) const { return a == b; }
};

}  // namespace rpc::observability::stats::rpcstats
