/*
 * Gives keys their text form, copies views into owning keys, and computes the hash by which a key
 * and a view of equal texts meet in one map slot.
 */
#include "rpc/observability/stats/rpcstats/key.h"

#include <functional>

namespace rpc::observability::stats::rpcstats {

std::string Key::String() const {
  std::string out;
  // The 4 is for the separators between five fields.
  out.reserve(StatType.size() + ServiceName.size() + PeerAddress.size() + Command.size() + Role.size() + 4);
  out.append(StatType).append("$").append(ServiceName).append("$").append(PeerAddress);
  out.append("$").append(Command).append("$").append(Role);
  return out;
}

Key KeyView::ToKey() const {
  return Key{std::string(StatType), std::string(ServiceName), std::string(PeerAddress), std::string(Command),
             std::string(Role)};
}

std::size_t KeyHash::operator()(const KeyView& key) const {
  std::hash<std::string_view> h;
  std::size_t seed = 0;
  // The mixing depends on field order, so swapping two fields' texts normally changes the hash.
  for (std::string_view field : {key.StatType, key.ServiceName, key.PeerAddress, key.Command, key.Role}) {
    seed ^= h(field) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

}  // namespace rpc::observability::stats::rpcstats
