/*
 * Files calls into a graph of nodes and keeps the connection registry, both guarded by one
 * reader-writer lock. Add replaces switched-off fields with wildcards, finds or makes the node,
 * records into it without holding the manager's lock, and then trims if the bucket cap is reached.
 * Reads go through the same node lookup, so they can create nodes too. Connection snapshots first
 * copy the status pointers under the lock and read the statuses after releasing it.
 */
#include "rpc/observability/stats/rpcstats/manager.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace rpc::observability::stats::rpcstats {
namespace {

// Copies the pointers, so the caller can drop mu_ and still use statuses that are removed
// meanwhile. The caller must hold mu_ during the copy.
template <class Map>
std::vector<typename Map::mapped_type> StatusesOf(const Map& statuses) {
  std::vector<typename Map::mapped_type> out;
  out.reserve(statuses.size());
  for (const auto& [id, status] : statuses) out.push_back(status);
  return out;
}

}  // namespace

Manager::Manager(std::shared_ptr<const base::Clock> clock, Switches switches)
    : switches_(switches), epoch_(std::make_shared<const statsEpoch>(std::move(clock))) {}

Manager::~Manager() {
  // The nodes' buckets report to atomicBucketCount_ as they go.
  stats_.clear();
}

std::shared_ptr<rpcStatsInternal> Manager::getStats(const KeyView& key) {
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    if (auto it = stats_.find(key); it != stats_.end()) return it->second;
  }
  // A shared lock cannot be upgraded, so another thread may insert the key between the two locks.
  // getStatsLocked therefore looks it up again.
  std::unique_lock<std::shared_mutex> lock(mu_);
  return getStatsLocked(key.ToKey());
}

std::shared_ptr<rpcStatsInternal> Manager::getStatsLocked(const Key& key) {
  if (auto it = stats_.find(key); it != stats_.end()) return it->second;
  auto node = std::make_shared<rpcStatsInternal>(&atomicBucketCount_, epoch_->clock());
  stats_.emplace(key, node);
  // Each parent has one more wildcard, so the recursion ends at the key with all four fields "*".
  // For S$Echo$*$Ping$* the parents are S$*$*$Ping$* and S$Echo$*$*$*, which share S$*$*$*$*: four
  // nodes. StatType is left out, which keeps sent and received calls apart.
  for (std::string Key::*field : {&Key::ServiceName, &Key::PeerAddress, &Key::Command, &Key::Role}) {
    if (key.*field == kWildcard) continue;
    Key parent = key;
    parent.*field = std::string(kWildcard);
    getStatsLocked(parent)->addChild(node);
  }
  return node;
}

void Manager::Add(base::TimePoint t, KeyView key, Stat stat) {
  if (!switches_.statsByService) key.ServiceName = kWildcard;
  if (!switches_.statsByCommand) key.Command = kWildcard;
  if (!switches_.statsByPeer) key.PeerAddress = kWildcard;
  key.Role = kWildcard;
  // The returned shared pointer keeps the node alive even if Reset empties the map meanwhile.
  getStats(key)->recordAtTime(t, stat);
  if (BucketCount() >= kMaxLiveBuckets) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    // Checked again because another thread may have trimmed while this one waited for the lock.
    if (BucketCount() >= kMaxLiveBuckets) dropTimeseries(kTrimmedLiveBuckets);
  }
}

void Manager::dropTimeseries(std::int64_t target) {
  struct rpcStatsWithMinuteCount {
    rpcStatsInternal* node;
    std::int64_t count;
  };
  std::vector<rpcStatsWithMinuteCount> nodes;
  for (auto& [key, node] : stats_) {
    // The count is read once, before sorting. Other threads can still record into nodes they
    // already hold, and counts that moved during the sort would break its ordering.
    if (node->hasSeries()) nodes.push_back({node.get(), (*node->Minute().Counts)[kAllCalls]});
  }
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.count < b.count; });
  for (const rpcStatsWithMinuteCount& n : nodes) {
    if (BucketCount() < target) break;
    n.node->ClearSeries();
  }
}

rpcStatsSnapshot Manager::snapshot(const Key& key) {
  std::shared_ptr<rpcStatsInternal> node = getStats(key);
  // Braces evaluate left to right, so the minute is read first and the total last. A call filed in
  // between can appear in the total and not in the minute.
  return {node->Minute(), node->Hour(), node->Total()};
}

std::vector<Key> Manager::Keys() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  std::vector<Key> keys;
  keys.reserve(stats_.size());
  for (const auto& [key, node] : stats_) keys.push_back(key);
  return keys;
}

// The epoch is left alone, so elapsed seconds go on counting from the manager's construction.
void Manager::Reset() {
  NodeMap stats;
  connections conns;
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    stats_.swap(stats);
    std::swap(conns_, conns);
  }
  // The old nodes (and their buckets) go here, outside the lock, unless a caller still uses one.
}

std::shared_ptr<ClientConnStatus> Manager::NewClientConnStatus(const std::string& target) {
  std::shared_ptr<ClientConnStatus> status(new ClientConnStatus(target));
  std::unique_lock<std::shared_mutex> lock(mu_);
  conns_.client.emplace(status->id(), status);
  return status;
}

void Manager::RemoveClientConnStatus(const std::shared_ptr<ClientConnStatus>& status) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  conns_.client.erase(status->id());
}

std::shared_ptr<ServerConnStatus> Manager::NewServerConnStatus(const std::shared_ptr<ActiveCounter>& counter,
                                                               const std::string& laddr, const std::string& raddr) {
  std::shared_ptr<ServerConnStatus> status(new ServerConnStatus(epoch_, counter, laddr, raddr));
  std::unique_lock<std::shared_mutex> lock(mu_);
  conns_.server.emplace(status->id(), status);
  return status;
}

void Manager::RemoveServerConnStatus(const std::shared_ptr<ServerConnStatus>& status) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  conns_.server.erase(status->id());
}

std::int64_t Manager::ServerActiveRequestCount() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  std::int64_t n = 0;
  // Runs with mu_ held, so a counter reached from here must not call back into the manager.
  for (const auto& [id, status] : conns_.server) n += status->ActiveCount();
  return n;
}

std::vector<std::shared_ptr<ClientConnStatus>> Manager::clientConnStatuses() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return StatusesOf(conns_.client);
}

std::vector<std::shared_ptr<ServerConnStatus>> Manager::serverConnStatuses() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return StatusesOf(conns_.server);
}

std::shared_ptr<ClientConnStatus> Manager::findClientConnStatus(connID id) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = conns_.client.find(id);
  return it == conns_.client.end() ? nullptr : it->second;
}

std::shared_ptr<ServerConnStatus> Manager::findServerConnStatus(connID id) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = conns_.server.find(id);
  return it == conns_.server.end() ? nullptr : it->second;
}

clientConnStatusSnapshots Manager::snapshotClientConnStatuses() const {
  clientConnStatusSnapshots snaps;
  for (const std::shared_ptr<ClientConnStatus>& status : clientConnStatuses()) snaps.Append(status->snapshot());
  return snaps;
}

serverConnStatusSnapshots Manager::snapshotServerConnStatuses() const {
  // Read once, so that the ages in all snapshots refer to the same instant.
  std::int64_t now_seconds = epoch_->Seconds();
  serverConnStatusSnapshots snaps;
  for (const std::shared_ptr<ServerConnStatus>& status : serverConnStatuses()) {
    snaps.Append(status->snapshot(now_seconds));
  }
  return snaps;
}

Manager& DefaultManager() {
  // Never deleted, so code that runs while the process exits can still use it. The language makes
  // the first initialisation safe against concurrent callers.
  static Manager* manager = new Manager();
  return *manager;
}

void Init() { DefaultManager(); }

}  // namespace rpc::observability::stats::rpcstats
