/*
 * Keeps connection entries in two lists per Map, open and closed. Add stamps a new entry and
 * appends it to the open list; Delete restamps it and moves it to the closed list, where Purge
 * finally drops it. The map's lock covers both lists and the entries' places in them, while the
 * remote label has a lock of its own. Init belongs before the first Add to Default(), since Add
 * reads the switch that Init sets; until then the monitor counts as on.
 */
#include "rpc/observability/monitor/netmon/netmon.h"

#include <unistd.h>

#include <utility>

#include "base/env.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/log/startup.h"
#include "base/os/user.h"
#include "base/strings.h"
#include "host/hostname/hostname.h"
#include "host/ostrelletlib/ostrelletlib.h"

namespace rpc::observability::monitor::netmon {
namespace {

// Off only when HALVANE_ENABLE_PORTMAPZ is exactly "0"; set once by Init.
std::atomic<bool> monitor_on = true;

// The purge task, which lives as long as the process. Kept in a namespace-scope pointer so that
// it stays reachable: a function-local constant nobody reads is optimised away, and the leak
// checker would then report the running task as lost.
std::atomic<base::PeriodicThread*> purge_task = nullptr;

template <class List>
std::vector<EntryPtr> ChangedAfter(const List& list, base::TimePoint since) {
  std::vector<EntryPtr> out;
  for (const EntryPtr& e : list) {
    if (e->mtime() > since) out.push_back(e);
  }
  return out;
}

// The name of the process's user; "-1" when the user database has none.
std::string UserName() {
  const base::Result<std::string> user = base::os::UserName();
  return user && !user->empty() ? *user : "-1";
}

// Takes the first source that yields a non-empty name, so a variable set to the empty string
// counts as unset, and a cluster task without a name falls through to TENDROW_OKAD_NAME. The last
// resort tolerates a failed host lookup: the label is then
// "/okad//process/<user>/<program>/<pid>".
std::string ComputeLocalLabel() {
  if (std::string label = base::Getenv("NETMON_LOCAL_LABEL"); !label.empty()) return label;
  if (host::ostrelletlib::InClusterTask()) {
    if (std::string okad = host::ostrelletlib::TaskOKAD(); !okad.empty()) return okad;
  }
  if (std::string okad = base::Getenv("TENDROW_OKAD_NAME"); !okad.empty()) return okad;
  const base::Result<std::string> host = host::hostname::Hostname();
  return base::Sprintf("/okad/%s/process/%s/%s/%d", host ? *host : std::string(), UserName(),
                       base::log::ProgramName(), static_cast<int>(::getpid()));
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    monitor_on = base::Getenv("HALVANE_ENABLE_PORTMAPZ") != "0";
    if (!monitor_on) return;
    purge_task.store(StartPurgeTask(Default()).release(), std::memory_order_release);
  });
}

std::string ModeName(Mode mode) {
  switch (mode) {
    case Mode::kUnknown:
      return "unknown";
    case Mode::kClient:
      return "client";
    case Mode::kServer:
      return "server";
  }
  return base::Sprintf("Mode(%d)", static_cast<int>(mode));
}

void SetRemoteLabel(const EntryPtr& entry, std::string label) {
  if (!entry) return;
  std::lock_guard lock(entry->mu_);
  entry->remote_label_ = std::move(label);
}

std::string RemoteLabel(const EntryPtr& entry) {
  if (!entry) return "";
  std::lock_guard lock(entry->mu_);
  return entry->remote_label_;
}

Map::Map(std::shared_ptr<const base::Clock> clock) : clock_(std::move(clock)) {}

EntryPtr Map::Add(std::string network, int local_port, int remote_port, base::Bytes remote_ip, Mode mode) {
  // Only Default() obeys the switch; a separately made map records entries even when the monitor
  // is off.
  if (this == &Default() && !monitor_on) return nullptr;
  EntryPtr entry(new Entry({std::move(network), local_port, remote_port, std::move(remote_ip), mode}, this));
  std::unique_lock lock(mu_);
  entry->mtime_ = clock_->Now();
  entry->position_ = active_.insert(active_.end(), entry);
  return entry;
}

void Map::Delete(const EntryPtr& entry) {
  if (!entry) return;
  // position_ points into a list of the owning map and is guarded by that map's lock, so another
  // map must not erase through it.
  if (entry->map_ != this) {
    base::log::Error("netmon: delete of entry from a different map");
    return;
  }
  std::unique_lock lock(mu_);
  // Tested under the lock, so of two threads closing one entry just the first moves it. It also
  // covers purged entries, whose position_ no longer points at a list node.
  if (entry->dead_) return;
  entry->dead_ = true;
  // Must come before position_ is overwritten below; the caller's pointer keeps the entry alive
  // while it is in neither list.
  active_.erase(entry->position_);
  entry->mtime_ = clock_->Now();
  entry->position_ = dead_.insert(dead_.end(), entry);
}

std::vector<EntryPtr> Map::Active() const {
  std::shared_lock lock(mu_);
  return {active_.begin(), active_.end()};
}

Map::ChangeLists Map::Changes(base::TimePoint since) const {
  // One lock spans both scans; with two, an entry closed in between could show up in both lists.
  std::shared_lock lock(mu_);
  return {ChangedAfter(active_, since), ChangedAfter(dead_, since)};
}

void Map::Purge(base::TimePoint before) {
  std::unique_lock lock(mu_);
  std::erase_if(dead_, [&](const EntryPtr& e) { return e->mtime() < before; });
}

Map& Default() {
  static Map* const map = new Map();
  return *map;
}

std::unique_ptr<base::PeriodicThread> StartPurgeTask(Map& map) {
  // The callback refers to the map, so the map must outlive the returned thread.
  return std::make_unique<base::PeriodicThread>("netmon-purge", map.clock(), kPurgePeriod,
                                                [&map] { map.Purge(map.clock()->Now() - kClosedEntryLifetime); });
}

const std::string& LocalLabel() {
  static const std::string* const label = new std::string(base::AsciiLower(ComputeLocalLabel()));
  return *label;
}

}  // namespace rpc::observability::monitor::netmon
