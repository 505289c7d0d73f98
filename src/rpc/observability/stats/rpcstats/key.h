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

struct KeyHash {
  std::size_t operator()(const Key& key) const;
};

}  // namespace rpc::observability::stats::rpcstats
