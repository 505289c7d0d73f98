/*
 * Answers locality lookups from one prefix trie per kind and keeps the tries fresh from a
 * background task. Lookup goes through EnsureTypeLoaded, which returns the trie held in loaded_ or
 * calls Load to read, check and index the file; a miss may then be answered from the key's own
 * text. WatchLoop collects changed kinds in a set that only its thread touches and calls the same
 * Load on the reload tick. Lookups and the task share loaded_ under mu_, which is not held while a
 * file is read and parsed, so other lookups go on meanwhile.
 */
#include "host/machinelocality/client.h"

#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <variant>

#include "base/format.h"
#include "base/os/fixed_places.h"
#include "base/protodeps/protodeps.h"
#include "cloud/platform/path/path.h"
#include "host/iptools/iptools.h"
#include "host/machinelocality/localitymap.pb.h"
#include "host/machinelocality/logging/logging.h"
#include "host/machinelocality/machinelocality.h"
#include "host/os/os.h"
#include "host/prodhostname/prodhostname.h"
#include "host/validation/validation.h"

namespace host::machinelocality {
namespace {

using std::chrono::seconds;
using TimeUtil = google::protobuf::util::TimeUtil;

// A multiple of kReloadPeriod (900 = 180 * 5), so an unload tick is also a reload tick; WatchLoop
// relies on this to reload at once the kinds that the unload tick adds.
constexpr base::Duration kUnloadPeriod = seconds(900);
constexpr base::Duration kReloadPeriod = seconds(5);
// Far above any real data file; a file beyond it is refused rather than read.
constexpr std::size_t kMaxDataFileSize = std::size_t{1} << 30;

base::Result<std::string> ReadDataFile(const std::string& path) { return host::os::ReadFile(path, kMaxDataFileSize); }

// The first tick of a ticker started at `start` that falls after `now`: ticks missed while the
// task was busy (or a fake clock jumped) are dropped, not run back to back.
base::MonoTime NextTick(base::MonoTime start, base::Duration period, base::MonoTime now) {
  // The division drops the fraction: with a period of 5 s and now 12 s after start, 12 / 5 + 1 = 3
  // gives 15 s. At exactly 10 s it also gives 15 s, so the result is later than now.
  return start + period * ((now - start) / period + 1);
}

// The cluster a key names: its text up to the first "-" when that is a valid cluster name, else
// the cluster of the key read as a production host name.
std::optional<std::string> ClusterFromKey(std::string_view key) {
  // Without a "-" find gives npos and the head is the whole key. "dcabcd-x12" gives "dcabcd" here,
  // while "abc12" goes on to the host name reading and gives "abc".
  const std::string_view head = key.substr(0, key.find('-'));
  if (host::validation::IsValidClusterName(head)) return std::string(head);
  auto cluster = host::prodhostname::NewProdHostname(key).Cluster();
  if (!cluster) return std::nullopt;
  return *cluster;
}

ValuePtr StringValue(std::string text) {
  auto value = std::make_shared<Value>();
  value->set_stringval(std::move(text));
  return value;
}

bool IsValidTimestamp(const google::protobuf::Timestamp& ts) {
  return ts.seconds() >= TimeUtil::kTimestampMinSeconds && ts.seconds() <= TimeUtil::kTimestampMaxSeconds &&
         ts.nanos() >= 0 && ts.nanos() <= 999999999;
}

std::string ShowGenTime(const std::optional<std::pair<std::int64_t, std::int32_t>>& gentime) {
  google::protobuf::Timestamp ts;
  // A missing time is shown as the smallest timestamp, 0001-01-01T00:00:00Z.
  ts.set_seconds(gentime ? gentime->first : TimeUtil::kTimestampMinSeconds);
  ts.set_nanos(gentime ? gentime->second : 0);
  return TimeUtil::ToString(ts);
}

}  // namespace

Option WithReadFile(std::function<base::Result<std::string>(const std::string&)> read_file) {
  return [read_file = std::move(read_file)](ClientSettings& s) { s.read_file = read_file; };
}

Option WithDataDir(std::string dir) {
  return [dir = std::move(dir)](ClientSettings& s) {
    s.datadir = dir;
    // Stops EnsureTypeLoaded from comparing the directory with the option.
    s.datadir_override = true;
  };
}

Option WithClock(std::shared_ptr<const base::Clock> clock) {
  return [clock = std::move(clock)](ClientSettings& s) { s.clock = clock; };
}

Option WithLoopObserverForTest(std::function<void(LoopStep, std::string_view)> observer) {
  return [observer = std::move(observer)](ClientSettings& s) { s.observer = observer; };
}

base::Result<std::unique_ptr<Client>> New(std::vector<Option> options) {
  std::unique_ptr<Client> c(new Client());
  // The task times its ticks by waiting on a queue, so it needs one even when there is no watcher
  // to fill it.
  if (auto watcher = fswatch::New()) {
    c->watcher_ = std::move(*watcher);
    c->queue_ = &c->watcher_->queue();
  } else {
    logging::Errorf("error creating fswatcher: %v", watcher.error());
    c->own_queue_ = std::make_unique<fswatch::Queue>();
    c->queue_ = c->own_queue_.get();
  }
  c->settings_.read_file = ReadDataFile;
  c->settings_.datadir = DataDirOption();
  c->settings_.clock = base::RealClock();
  // Options run before the clock is first read, so started_ and the ticks counted from it belong
  // to the clock an option chose.
  for (const Option& option : options) option(c->settings_);
  c->started_ = c->settings_.clock->Monotonic();
  // Started last, because WatchLoop reads queue_, started_ and the clock without a lock. The raw
  // pointer stays good since the destructor joins the task.
  c->task_ = std::jthread([client = c.get()] { client->WatchLoop(); });
  return c;
}

Client::~Client() {
  // Closing comes before the join: WatchLoop returns only on a Closed item, so joining first would
  // wait for ever.
  if (watcher_) watcher_->Close();
  if (own_queue_) own_queue_->Close();
  if (task_.joinable()) task_.join();
}

void Client::SetUnloadDataIfIdle(bool on) {
  std::unique_lock lock(mu_);
  unload_if_idle_ = on;
}

base::Result<ValuePtr> Client::LookupHostname(std::string_view name, Kind kind) {
  if (!LocalityIsValidForHostName(name, kind)) return base::Fail(ErrInvalidKindForHostKind());
  return Lookup(name, kind);
}

base::Result<ValuePtr> Client::Lookup(std::string_view key, Kind kind) {
  // Must come before EnsureTypeLoaded, which uses the kind as an index into loaded_.
  if (!HasSlot(kind)) return base::Fail(ErrInvalidKind());
  auto trie = EnsureTypeLoaded(kind);
  if (!trie) return base::Fail(trie.error());
  std::string ip_key;
  std::string_view trie_key = key;
  if (IsIPKind(kind)) {
    if (auto ip = iptools::ParseIP(key)) {
      if (auto encoded = iptools::IPEncodedString(*ip)) {
        ip_key = std::move(*encoded);
        trie_key = ip_key;
      }
    }
  }
  // A match on the empty prefix is passed over below, so an entry for "" does not hide the
  // fallbacks.
  const auto match = (*trie)->LongestPrefix(trie_key);
  // The value lives in the trie, so the pointer given out keeps the whole trie alive.
  if (match.value != nullptr && !match.prefix.empty()) return ValuePtr(*trie, match.value);
  if (kind == host::locality::CLUSTER) {
    if (auto cluster = ClusterFromKey(key)) return StringValue(std::move(*cluster));
  }
  if (kind == host::locality::METRO) {
    auto cluster = ClusterFromKey(key);
    // "dcabcd" gives "abc". The length test also keeps substr within the string.
    if (cluster && cluster->size() >= 6) return StringValue(cluster->substr(2, 3));
  }
  return base::Fail(ErrKeyNotFound());
}

base::Result<Client::TriePtr> Client::EnsureTypeLoaded(Kind kind) {
  TriePtr data;
  bool moved = false;
  {
    std::shared_lock lock(mu_);
    // Many threads can hold the shared lock at once, so the counter is atomic.
    if (unload_if_idle_) access_count_.fetch_add(1, std::memory_order_relaxed);
    data = loaded_[kind].data;
    moved = !settings_.datadir_override && DataDirOption() != settings_.datadir;
  }
  if (moved) {
    std::unique_lock lock(mu_);
    std::string option = DataDirOption();
    // Compared again because another thread may have moved the client between the release of the
    // shared lock and this one.
    if (option != settings_.datadir) {
      // Only this kind starts afresh; the others move when they are next read.
      settings_.datadir = std::move(option);
      loaded_[kind] = LoadedFile{};
      data = nullptr;
    }
  }
  if (data) return data;
  // No lock is held here, as Load takes mu_ itself. Two threads that find no data may both read
  // the file.
  return Load(kind);
}

// Writes loaded_ only after the file has been read, parsed and indexed, so an earlier return
// leaves the former trie in use.
base::Result<Client::TriePtr> Client::Load(Kind kind) {
  auto name = StringForKind(kind);
  if (!name) return base::Fail(ErrInvalidKindForHostKind());
  std::string path;
  {
    std::shared_lock lock(mu_);
    // The installed data is read from the host's fixed place; a host without one has no files.
    const std::optional<std::string> dir =
        settings_.datadir == kDefaultDataDir ? base::os::FixedPlace(kDefaultDataDir) : settings_.datadir;
    if (!dir) return base::Fail(base::Errorf("this host has no installed %s/%s.pb", settings_.datadir, *name));
    path = cloud::platform::path::Clean(*dir + "/" + *name + ".pb");
  }
  auto bytes = settings_.read_file(path);
  if (!bytes) return base::Fail(bytes.error());
  LocalityMap map;
  if (!map.ParseFromString(*bytes)) {
    const base::Error err(base::protodeps::kErrParse);
    logging::Errorf("%s: %v", path, err);
    return base::Fail(err);
  }
  // Refuses a file stored under another kind's name, such as a cluster.pb whose map says METRO.
  if (map.kind() != kind) {
    logging::Errorf("wrong kind, ignoring: %q", path);
    return base::Fail(ErrInvalidKindForHostKind());
  }
  GenTime gentime;
  // A time out of range counts as none, so such a file is indexed on each read.
  if (map.has_generation_time() && IsValidTimestamp(map.generation_time())) {
    gentime.emplace(map.generation_time().seconds(), map.generation_time().nanos());
  }
  if (gentime) {
    // The same generation is the same data: keep the index already built. A file without a
    // generation time cannot be told apart from its predecessor, so it is indexed every time.
    std::shared_lock lock(mu_);
    const LoadedFile& held = loaded_[kind];
    if (held.data && held.gentime == gentime) return held.data;
  }
  // Built aside without the lock and then swapped in; readers of the former trie are not
  // disturbed.
  auto trie = std::make_shared<Trie>();
  for (const PrefixMap& entry : map.entry()) {
    std::string key = entry.prefix();
    if (IsIPKind(kind)) {
      auto encoded = iptools::ParseIPNetToEncodedString(key);
      if (!encoded) {
        logging::Infof("prefix %q parse error: %v", entry.prefix(), encoded.error());
        continue;
      }
      key = std::move(*encoded);
    }
    trie->Set(key, entry.value());
  }
  logging::Debugf("loaded %q @ %v", *name, ShowGenTime(gentime));
  std::unique_lock lock(mu_);
  loaded_[kind] = LoadedFile{trie, gentime};
  // A path that cannot be watched is still reloaded by the 15-minute tick.
  if (watcher_) (void)watcher_->Add(path);
  watches_.insert(path);
  return TriePtr(std::move(trie));
}

bool Client::MaybeUnloadData() {
  {
    std::shared_lock lock(mu_);
    if (!unload_if_idle_) return false;
  }
  // Reads and resets in one step, so no lookup is lost between the two. After a lookup at 100 s,
  // the tick at 900 s finds a count and keeps the data; with no further lookup the tick at 1800 s
  // finds 0 and drops it.
  if (access_count_.exchange(0) > 0) return false;
  std::unique_lock lock(mu_);
  for (LoadedFile& file : loaded_) file = LoadedFile{};
  if (watcher_) {
    for (const std::string& path : watches_) (void)watcher_->Remove(path);
  }
  watches_.clear();
  return true;
}

void Client::WatchLoop() {
  const base::Clock& clock = *settings_.clock;
  base::MonoTime next_unload = started_ + kUnloadPeriod;
  base::MonoTime next_reload = started_ + kReloadPeriod;
  std::set<Kind> pending;
  for (;;) {
    fswatch::Queue::Item item = queue_->Wait(clock, std::min(next_unload, next_reload));
    if (std::holds_alternative<fswatch::Queue::Closed>(item)) return;
    if (const auto* event = std::get_if<fswatch::Event>(&item)) {
      HandleWatchEvent(*event, pending);
      Observe(LoopStep::kWatchEvent, event->name);
    } else if (const auto* err = std::get_if<base::Error>(&item)) {
      logging::Errorf("watcher error: %v", *err);
      Observe(LoopStep::kWatchError);
    }
    // Due times are checked after events and errors as well as timeouts, so a steady stream of
    // events cannot hold back the ticks.
    const base::MonoTime now = clock.Monotonic();
    if (now >= next_unload) {
      next_unload = NextTick(started_, kUnloadPeriod, now);
      if (MaybeUnloadData()) {
        // Reloading a pending kind now would bring back what was just dropped.
        pending.clear();
      } else {
        // This lock ends with the block, before Load below takes mu_ exclusively.
        std::shared_lock lock(mu_);
        for (int k = 0; k < kKindSlots; ++k) {
          if (loaded_[k].data) pending.insert(static_cast<Kind>(k));
        }
      }
      Observe(LoopStep::kUnloadTick);
    }
    if (now >= next_reload) {
      next_reload = NextTick(started_, kReloadPeriod, now);
      // A failed reload keeps what is loaded.
      for (Kind kind : pending) (void)Load(kind);
      // Failed kinds are cleared too; they wait for another change or the next unload tick.
      pending.clear();
      Observe(LoopStep::kReloadTick);
    }
  }
}

// Finds the kind from the file name: "/data/cluster.pb" becomes "cluster". The directory is cut
// first, so a dot in its name does no harm. Repeated events for a kind merge in the set into one
// reload.
void Client::HandleWatchEvent(const fswatch::Event& event, std::set<Kind>& pending) {
  std::string_view base = event.name;
  if (const auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  if (const auto dot = base.rfind('.'); dot != std::string_view::npos) base = base.substr(0, dot);
  auto kind = KindForString(base);
  if (!kind) return;
  logging::Infof("changed: %s (%s)", event.name, fswatch::OpString(event.op));
  pending.insert(*kind);
}

// Called without mu_ held, so an observer may itself do a lookup.
void Client::Observe(LoopStep step, std::string_view name) const {
  if (settings_.observer) settings_.observer(step, name);
}

}  // namespace host::machinelocality
