/*
 * Keeps the registered callbacks in lists picked by callback type and a small index, and runs a
 * list's callbacks in the order they were added. Registration only appends. The monitored queries
 * read a flag without locking, so a hook can skip building a record that no monitor would read.
 * The two stats-tag functions are single slots without a lock, so they must be set while no call
 * runs.
 */
#include "rpc/hooks/call_monitors.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace rpc {
namespace {

// A list of callbacks with its own reader/writer lock.
template <class F>
class CallbackList {
 public:
  // The flag is cleared after the append and never set again, since nothing is removed. A false
  // from Empty() therefore stays true to the list.
  void Add(F f) {
    std::unique_lock lock(mu_);
    list_.push_back(std::move(f));
    empty_.store(false, std::memory_order_release);
  }
  bool Empty() const { return empty_.load(std::memory_order_acquire); }
  template <class... A>
  void Run(const A&... args) const {
    // Held shared for the whole run: several threads may be inside the same callback at once, and
    // a registration waits until they have returned.
    std::shared_lock lock(mu_);
    for (const F& f : list_) f(args...);
  }

 private:
  mutable std::shared_mutex mu_;
  std::vector<F> list_;
  std::atomic<bool> empty_{true};  // whether list_ is empty, read without mu_
};

// The type F selects the array, so two aliases of the same std::function signature would share
// their lists. `which` is not checked and must be 0 to 2.
template <class F>
CallbackList<F>& List(int which) {
  // One list per (callback type, which); made on first use, kept for the process.
  static auto* lists = new CallbackList<F>[3];
  return lists[which];
}

enum { kStart = 0, kRequest = 1, kFinish = 2 };

TalvexRecordCall& RecordCall() {
  static auto* f = new TalvexRecordCall();
  return *f;
}
TalvexStartServerCall& StartServerCall() {
  static auto* f = new TalvexStartServerCall();
  return *f;
}

}  // namespace

void RegisterClientStartMonitor(ClientMonitor m) { List<ClientMonitor>(kStart).Add(std::move(m)); }
void RegisterClientRequestMonitor(ClientMonitor m) { List<ClientMonitor>(kRequest).Add(std::move(m)); }
void RegisterClientFinishMonitor(ClientMonitor m) { List<ClientMonitor>(kFinish).Add(std::move(m)); }
// Shares index kStart with the client start monitors but not their list, because the callback type
// differs.
void RegisterClientResponseMonitor(ClientResponseMonitor m) { List<ClientResponseMonitor>(kStart).Add(std::move(m)); }
void RegisterServerStartMonitor(ServerMonitor m) { List<ServerMonitor>(kStart).Add(std::move(m)); }
void RegisterServerFinishMonitor(ServerMonitor m) { List<ServerMonitor>(kFinish).Add(std::move(m)); }

void runClientStartMonitors(const ClientMonitorInfo& info) { List<ClientMonitor>(kStart).Run(info); }
void runClientRequestMonitors(const ClientMonitorInfo& info) { List<ClientMonitor>(kRequest).Run(info); }
void runClientFinishMonitors(const ClientMonitorInfo& info) { List<ClientMonitor>(kFinish).Run(info); }
void runClientResponseMonitors(const ClientResponseMonitorInfo& info) { List<ClientResponseMonitor>(kStart).Run(info); }
void runServerStartMonitors(const base::ContextPtr& ctx, const ServerMonitorInfo& info) {
  List<ServerMonitor>(kStart).Run(ctx, info);
}
void runServerFinishMonitors(const base::ContextPtr& ctx, const ServerMonitorInfo& info) {
  List<ServerMonitor>(kFinish).Run(ctx, info);
}

bool clientStartMonitored() { return !List<ClientMonitor>(kStart).Empty(); }
bool clientRequestMonitored() { return !List<ClientMonitor>(kRequest).Empty(); }
bool clientFinishMonitored() { return !List<ClientMonitor>(kFinish).Empty(); }
bool clientResponseMonitored() { return !List<ClientResponseMonitor>(kStart).Empty(); }
bool serverStartMonitored() { return !List<ServerMonitor>(kStart).Empty(); }
bool serverFinishMonitored() { return !List<ServerMonitor>(kFinish).Empty(); }

void RegisterConnectErrorHook(ConnectErrorHook hook) { List<ConnectErrorHook>(kStart).Add(std::move(hook)); }
void runConnectErrorHook(const std::optional<std::string>& address) { List<ConnectErrorHook>(kStart).Run(address); }

void RegisterConnectionFailureStatusHook(ConnectionFailureStatusHook hook) {
  List<ConnectionFailureStatusHook>(kStart).Add(std::move(hook));
}
void runClientConnectionFailureStatusHook() { List<ConnectionFailureStatusHook>(kStart).Run(); }

void SetTalvexRecordCall(TalvexRecordCall f) { RecordCall() = std::move(f); }
void SetTalvexStartServerCall(TalvexStartServerCall f) { StartServerCall() = std::move(f); }
// The function may be empty, and calling an empty std::function throws, so callers test it first.
const TalvexRecordCall& talvexRecordCall() { return RecordCall(); }
const TalvexStartServerCall& talvexStartServerCall() { return StartServerCall(); }

}  // namespace rpc
