// netmon: the connection monitor. A Map keeps the network connections the RPC runtime has open
// and those it closed recently, each with the time of its last change, so that a debug page can
// list the live connections and what changed since a point in time.
//
// A connection adds its entry when it starts and deletes it when it closes; the handshake
// records the peer's label on the entry and sends LocalLabel to the peer. The purge task, started
// by Init, drops closed entries once they are two minutes old. The runtime uses the one
// process-wide map, Default(); the environment variable HALVANE_ENABLE_PORTMAPZ set to exactly
// "0" turns it off (Add gives no entry and no purge task runs).
//
// Everything here is thread-safe. Entries handed out stay valid after they leave their map.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/timer/periodic_thread.h"

namespace rpc::observability::monitor::netmon {

// Reads the switch and, when the monitor is on, starts the purge task of Default(). Start-up
// thread; later calls do nothing.
void Init();

enum class Mode : int { kUnknown = 0, kClient = 1, kServer = 2 };
// "unknown", "client", "server"; any other value "Mode(<n>)".
std::string ModeName(Mode mode);

// The facts of one connection.
struct EntryInfo {
  std::string network;      // the address family name, as "tcp"
  int local_port = 0;
  int remote_port = 0;
  base::Bytes remote_ip;    // 16-byte form; empty when there is none
  Mode mode = Mode::kUnknown;
};

class Map;

// One connection of a Map.
class Entry {
 public:
  const EntryInfo& info() const { return info_; }
  // When the entry was added or, once closed, when it closed.
  base::TimePoint mtime() const { return mtime_.load(); }
  bool dead() const { return dead_.load(); }

 private:
  friend class Map;
  friend void SetRemoteLabel(const std::shared_ptr<Entry>& entry, std::string label);
  friend std::string RemoteLabel(const std::shared_ptr<Entry>& entry);
  Entry(EntryInfo info, const Map* map) : info_(std::move(info)), map_(map) {}

  const EntryInfo info_;
  const Map* const map_;                        // the map it was added to; compared only
  std::atomic<base::TimePoint> mtime_;          // written under the map's lock
  std::atomic<bool> dead_ = false;              // written under the map's lock
  std::list<std::shared_ptr<Entry>>::iterator position_;  // in its map's list; guarded by the map's lock
  std::mutex mu_;
  std::string remote_label_;  // guarded by mu_
};

using EntryPtr = std::shared_ptr<Entry>;

// The peer's label on a connection's entry. A connection whose Add gave no entry (the monitor is
// off) passes nullptr: setting then does nothing and the label read is empty.
void SetRemoteLabel(const EntryPtr& entry, std::string label);
std::string RemoteLabel(const EntryPtr& entry);

class Map {
 public:
  // Times come from `clock`.
  explicit Map(std::shared_ptr<const base::Clock> clock = base::RealClock());
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // Appends a new open entry; nullptr when this is Default() and the monitor is off.
  EntryPtr Add(std::string network, int local_port, int remote_port, base::Bytes remote_ip, Mode mode);
  // Marks the entry closed and moves it to the closed list; an entry already closed, or
  // nullptr, changes nothing. An entry of another map is refused with an ERROR line.
  void Delete(const EntryPtr& entry);
  // The open entries, oldest first.
  std::vector<EntryPtr> Active() const;

  struct ChangeLists {
    std::vector<EntryPtr> active;  // open entries added after the time, oldest first
    std::vector<EntryPtr> dead;    // entries closed after the time, in order of closing
  };
  ChangeLists Changes(base::TimePoint since) const;
  // Drops every closed entry that closed before `before`.
  void Purge(base::TimePoint before);

  const std::shared_ptr<const base::Clock>& clock() const { return clock_; }

 private:
  const std::shared_ptr<const base::Clock> clock_;
  mutable std::shared_mutex mu_;  // guards the lists and the entries' positions, times and states
  std::list<EntryPtr> active_;    // in order of adding
  std::list<EntryPtr> dead_;      // in order of closing
};

// The process-wide map of the RPC runtime.
Map& Default();

// How long a closed entry is kept at least, and how often the purge task runs.
inline constexpr base::Duration kClosedEntryLifetime = std::chrono::seconds(120);
inline constexpr base::Duration kPurgePeriod = std::chrono::seconds(60);

// The thread "netmon-purge", which purges `map` every kPurgePeriod of the map's clock of the
// entries closed more than kClosedEntryLifetime ago. Init starts one for Default().
std::unique_ptr<base::PeriodicThread> StartPurgeTask(Map& map);

// This process's label for its peers: NETMON_LOCAL_LABEL; else, inside a cluster task, the
// task's naming-service name; else TENDROW_OKAD_NAME; else
// "/okad/<host>/process/<user>/<program>/<pid>" ("-1" for a user without a name). Computed on
// the first call, lower-cased.
const std::string& LocalLabel();

}  // namespace rpc::observability::monitor::netmon
