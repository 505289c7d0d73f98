// rpcstats: statistics of finished RPCs (outcome class, durations, bytes) for the last minute,
// the last hour and the whole life of any aggregate, kept apart for calls this process sent and
// calls it served; and the registry of the runtime's connection statuses (connstatus.h).
//
// Each call is filed under one key; a lattice of wildcard keys, made on demand, links it below
// every coarser key (all methods of a service, all services, ...), and an aggregate is summed
// over the nodes below it at read time, each filed call once. The time-series buckets holding
// figures are capped: at kMaxLiveBuckets the series of the least busy keys are dropped until
// fewer than kTrimmedLiveBuckets remain (their totals stay).
//
//   DefaultManager().Add(call_start, Key{"S", "Echo", "*", "Ping", "*"}, one_call);
//   rpcStatsSnapshot s = DefaultManager().snapshot(Key{"S", "Echo", "*", "*", "*"});
//
// Thread-safe. Lock order: the manager's lock, then node mutexes (parent before child), or the
// manager's lock, then a status's mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "rpc/observability/stats/rpcstats/connstatus.h"
#include "rpc/observability/stats/rpcstats/epoch.h"
#include "rpc/observability/stats/rpcstats/key.h"
#include "rpc/observability/stats/rpcstats/node.h"
#include "rpc/observability/stats/rpcstats/stat.h"

namespace rpc::observability::stats::rpcstats {

inline constexpr std::int64_t kMaxLiveBuckets = 150'000;
inline constexpr std::int64_t kTrimmedLiveBuckets = 112'500;

// Which fields of a key Add keeps; a field that is off is filed as "*". Role is always "*".
struct Switches {
  bool statsByService = true;
  bool statsByCommand = true;
  bool statsByPeer = false;
};

// The three periods of one key.
struct rpcStatsSnapshot {
  Stat minute;
  Stat hour;
  Stat total;
};

class Manager {
 public:
  explicit Manager(std::shared_ptr<const base::Clock> clock = base::RealClock(), Switches switches = {});
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Files one finished call that started at `t`. `stat` stands for the one call (no Counts).
  // The key's texts are copied only when its node is new.
  void Add(base::TimePoint t, KeyView key, Stat stat);
  // The minute, hour and total figures of `key`; makes its nodes when missing.
  rpcStatsSnapshot snapshot(const Key& key);
  // Every key that has a node, in no fixed order.
  std::vector<Key> Keys() const;
  // Drops every node and every connection status. Their buckets leave the live-bucket count
  // as they go, so it reads 0 once no call is being filed.
  void Reset();
  // The node of `key`, made (with its parents) when missing.
  std::shared_ptr<rpcStatsInternal> getStats(const KeyView& key);
  // The number of live buckets.
  std::int64_t BucketCount() const { return atomicBucketCount_.load(std::memory_order_relaxed); }
  // When the statistics started, on the manager's clock.
  const statsEpoch& epoch() const { return *epoch_; }

  // Connection statuses.
  // A new client status named `target`, registered.
  std::shared_ptr<ClientConnStatus> NewClientConnStatus(const std::string& target);
  // Unregisters `status`; an unknown one changes nothing.
  void RemoveClientConnStatus(const std::shared_ptr<ClientConnStatus>& status);
  // A new server status made now, named `raddr`, registered.
  std::shared_ptr<ServerConnStatus> NewServerConnStatus(const std::shared_ptr<ActiveCounter>& counter,
                                                        const std::string& laddr, const std::string& raddr);
  void RemoveServerConnStatus(const std::shared_ptr<ServerConnStatus>& status);
  // The calls in flight over every registered server status that has a counter.
  std::int64_t ServerActiveRequestCount() const;
  // The registered statuses of one kind, in no fixed order.
  std::vector<std::shared_ptr<ClientConnStatus>> clientConnStatuses() const;
  std::vector<std::shared_ptr<ServerConnStatus>> serverConnStatuses() const;
  // The registered status of `id`, or null.
  std::shared_ptr<ClientConnStatus> findClientConnStatus(connID id) const;
  std::shared_ptr<ServerConnStatus> findServerConnStatus(connID id) const;
  // Copies of them, in no fixed order.
  clientConnStatusSnapshots snapshotClientConnStatuses() const;
  serverConnStatusSnapshots snapshotServerConnStatuses() const;

 private:
  using NodeMap = std::unordered_map<Key, std::shared_ptr<rpcStatsInternal>, KeyHash, KeyEqual>;
  struct connections {
    std::unordered_map<connID, std::shared_ptr<ClientConnStatus>, connIDHash> client;
    std::unordered_map<connID, std::shared_ptr<ServerConnStatus>, connIDHash> server;
  };

  // REQUIRES: mu_ held exclusively.
  std::shared_ptr<rpcStatsInternal> getStatsLocked(const Key& key);
  // Drops the series of the least busy nodes until fewer than `target` buckets are live.
  // REQUIRES: mu_ held exclusively.
  void dropTimeseries(std::int64_t target);

  // Declared first so that it outlives the nodes whose buckets it counts.
  std::atomic<std::int64_t> atomicBucketCount_{0};
  const Switches switches_;
  const std::shared_ptr<const statsEpoch> epoch_;
  mutable std::shared_mutex mu_;  // guards stats_ and conns_
  NodeMap stats_;
  connections conns_;
};

// The process-wide manager, made by Init (or on first use) with the real clock.
Manager& DefaultManager();

// Makes DefaultManager. Runs once; later calls do nothing.
void Init();

}  // namespace rpc::observability::stats::rpcstats
