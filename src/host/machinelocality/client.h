// machinelocality::Client: where a machine or an address is. For a key (a host name, or for the
// IP kinds an address) and a locality kind it gives the value recorded for the longest matching
// key in that kind's data file, "<data directory>/<kind name>.pb", a LocalityMap
// (localitymap.proto).
//
// A kind's file is read on its first lookup and then watched: a change makes the kind pending,
// and the next 5-second tick of the client's task reads it again (a file of the generation
// already loaded keeps its index). Every 15 minutes the task reloads what is loaded; with idle
// unloading on, a 15-minute period without a lookup drops every index and every watch instead.
// Unless the data directory was given as an option, the client follows the option
// machine_locality_data_dir: the first lookup after it changed moves the client to the new
// directory and reads that lookup's kind afresh.
//
// Lookups may run on any number of threads at once. A value given out stays valid for as long
// as the caller holds it, also after the client dropped or replaced the index it came from.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "host/fswatch/queue.h"
#include "host/machinelocality/kinds.h"
#include "host/proto/locality.pb.h"
#include "host/qp/qp.h"

namespace host::machinelocality {

using Value = host::locality::Value;
using ValuePtr = std::shared_ptr<const Value>;

// What the client's task has just done, for tests that wait on it.
enum class LoopStep { kUnloadTick, kReloadTick, kWatchEvent, kWatchError };

// What the options of New may set.
struct ClientSettings {
  std::function<base::Result<std::string>(const std::string& path)> read_file;
  std::string datadir;
  bool datadir_override = false;
  std::shared_ptr<const base::Clock> clock;
  // Told of every step of the client's task, on the task's thread, after the step; `name` is
  // the changed path for kWatchEvent, else empty.
  std::function<void(LoopStep step, std::string_view name)> observer;
};
using Option = std::function<void(ClientSettings&)>;

// Reads the data files with `read_file` instead of from the file system.
Option WithReadFile(std::function<base::Result<std::string>(const std::string&)> read_file);
// Uses `dir` as the data directory for good, whatever the option says.
Option WithDataDir(std::string dir);
// Ticks on `clock` instead of the real clock.
Option WithClock(std::shared_ptr<const base::Clock> clock);
// For tests: `observer` is told of every step of the client's task.
Option WithLoopObserverForTest(std::function<void(LoopStep, std::string_view)> observer);

class Client {
 public:
  // Stops the client's task and its watcher.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Switches idle unloading on or off (off for a new client).
  void SetUnloadDataIfIdle(bool on);

  // ErrInvalidKindForHostKind unless LocalityIsValidForHostName(name, kind); else Lookup.
  base::Result<ValuePtr> LookupHostname(std::string_view name, Kind kind);

  // The value of the longest stored key that is a non-empty prefix of `key` (an entry without a
  // value gives an empty Value). For the IP kinds `key` is an address ("10.1.2.3", "2001:db8::1")
  // or its iptools key. Without a match, CLUSTER falls back to the cluster that `key` names and
  // METRO to characters 2 to 4 of a cluster of at least 6 letters; else ErrKeyNotFound.
  // Errors: ErrInvalidKind for a kind outside 0 to 27, ErrInvalidKindForHostKind for a kind
  // without a name and for a file of another kind, the read error of a missing or unreadable
  // file (nothing is cached, so the next lookup reads again), the decode error of a broken one.
  base::Result<ValuePtr> Lookup(std::string_view key, Kind kind);

 private:
  using Trie = qp::Trie<Value>;
  using TriePtr = std::shared_ptr<const Trie>;
  // The generation time of a loaded file as seconds and nanoseconds; none when the file had none.
  using GenTime = std::optional<std::pair<std::int64_t, std::int32_t>>;
  struct LoadedFile {
    TriePtr data;
    GenTime gentime;
  };

  friend base::Result<std::unique_ptr<Client>> New(std::vector<Option> options);
  Client() = default;

  base::Result<TriePtr> EnsureTypeLoaded(Kind kind);
  base::Result<TriePtr> Load(Kind kind);
  // Unloads everything when idle unloading is on and no lookup came since the last call.
  bool MaybeUnloadData();
  void WatchLoop();
  void HandleWatchEvent(const fswatch::Event& event, std::set<Kind>& pending);
  void Observe(LoopStep step, std::string_view name = {}) const;

  mutable std::shared_mutex mu_;  // guards everything below but access_count_
  std::unique_ptr<fswatch::Watcher> watcher_;  // none when it could not be made
  std::set<std::string> watches_;
  ClientSettings settings_;  // datadir changes with the option; the rest is fixed after New
  bool unload_if_idle_ = false;
  std::vector<LoadedFile> loaded_ = std::vector<LoadedFile>(kKindSlots);

  std::atomic<std::int32_t> access_count_{0};
  // The queue the task waits on: the watcher's, or one of the client's own without a watcher.
  fswatch::Queue* queue_ = nullptr;
  std::unique_ptr<fswatch::Queue> own_queue_;
  base::MonoTime started_;
  std::jthread task_;
};

// A new client, its task started. Options apply in order, on settings that start as: the
// file-system reader, the data directory the option names (following it), the real clock.
// Never fails; a watcher that cannot be made is logged ("error creating fswatcher: %v") and the
// client goes without (files are then reloaded only by the 15-minute tick).
base::Result<std::unique_ptr<Client>> New(std::vector<Option> options = {});

// The option machine_locality_data_dir: its current value, its default before Init declared it.
std::string DataDirOption();

}  // namespace host::machinelocality
