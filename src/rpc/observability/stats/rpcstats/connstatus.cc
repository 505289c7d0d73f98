/*
 * Holds the live state of connections and copies it out for the pages. Setters change the names,
 * flags and counter link under the status's mutex, and the snapshot and details methods copy them
 * under the same mutex, so a copy never mixes two halves of one update. The message counters of a
 * server connection stay outside that mutex: RecordRequest updates atomics, and snapshot reads
 * them after releasing the lock.
 */
#include "rpc/observability/stats/rpcstats/connstatus.h"

#include <utility>

#include "base/flag/parse.h"
#include "base/format.h"

namespace rpc::observability::stats::rpcstats {

std::string connID::String() const { return base::Sprintf("0x%x", static_cast<std::uint64_t>(value)); }

void connStatus::SetAddrs(const std::string& laddr, const std::string& raddr) {
  std::lock_guard<std::mutex> lock(mu_);
  laddr_ = laddr;
  raddr_ = raddr;
  // Only an empty name is filled in. A client status starts with its target as name and keeps it,
  // and a later call with another address changes the address alone.
  if (okad_.empty()) okad_ = raddr;
}

void connStatus::SetActiveCounter(const std::shared_ptr<ActiveCounter>& counter) {
  std::lock_guard<std::mutex> lock(mu_);
  activeCounter_ = counter;
}

void connStatus::SetOKAD(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  okad_ = name;
}

void connStatus::SetQOS(host::netqos::Class qos) {
  // The text is made before locking, which keeps the mutex held only for the assignment.
  std::string text = qos.String();
  std::lock_guard<std::mutex> lock(mu_);
  qos_ = std::move(text);
}

std::int64_t connStatus::activeCountLocked() const {
  // Locking the weak pointer keeps the counter alive during the call, even if its connection drops
  // it meanwhile.
  std::shared_ptr<ActiveCounter> counter = activeCounter_.lock();
  return counter ? counter->ActiveCount() : 0;
}

std::int64_t connStatus::ActiveCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return activeCountLocked();
}

connDetails connStatus::details() const {
  connDetails d;
  std::lock_guard<std::mutex> lock(mu_);
  d.OKAD = okad_;
  d.Laddr = laddr_;
  d.Raddr = raddr_;
  d.QOS = qos_;
  std::shared_ptr<ActiveCounter> counter = activeCounter_.lock();
  if (counter) {
    d.ActiveCount = counter->ActiveCount();
    // The counter is asked at run time whether it also offers TCP figures; when it does not,
    // TCPInfo stays unset and the page omits that section.
    if (auto* listener = dynamic_cast<TCPListener*>(counter.get())) d.TCPInfo = listener->Listen();
  }
  return d;
}

void ClientConnStatus::setFlag(bool ClientConnStatus::*field, bool flag) {
  std::lock_guard<std::mutex> lock(mu_);
  this->*field = flag;
}

clientConnStatusSnapshot ClientConnStatus::snapshot() const {
  clientConnStatusSnapshot s;
  s.ID = id();
  std::lock_guard<std::mutex> lock(mu_);
  s.OKAD = okad_;
  s.Laddr = laddr_;
  s.Raddr = raddr_;
  s.ActiveCount = activeCountLocked();
  // The first matching condition wins: a reachable backend that is both draining and lame duck
  // shows "Draining", and an unreachable one shows "Unreachable" whatever its other flags.
  s.State = !reachable_ ? "Unreachable" : draining_ ? "Draining" : lameduck_ ? "Lameduck" : "OK";
  s.SockState = sockConnected_ ? "Connected" : "Closed";
  return s;
}

ServerConnStatus::ServerConnStatus(std::shared_ptr<const statsEpoch> epoch,
                                   const std::shared_ptr<ActiveCounter>& counter, const std::string& laddr,
                                   const std::string& raddr)
    : epoch_(std::move(epoch)), creationTime_(epoch_->clock()->Now()) {
  okad_ = raddr;
  laddr_ = laddr;
  raddr_ = raddr;
  activeCounter_ = counter;
}

void ServerConnStatus::RecordRequest(int kind, std::uint64_t bytes) {
  // Must precede the indexing: a kind outside the range would reach past the array.
  if (kind < 0 || kind >= kRequestKinds) return;
  requestStats& r = requestStats_[static_cast<std::size_t>(kind)];
  r.atomicLast.store(epoch_->Seconds(), std::memory_order_relaxed);
  r.atomicCount.fetch_add(1, std::memory_order_relaxed);
  r.atomicNumBytes.fetch_add(bytes, std::memory_order_relaxed);
}

serverConnStatusSnapshot ServerConnStatus::snapshot(std::int64_t now_seconds) const {
  serverConnStatusSnapshot s;
  s.ID = id();
  {
    std::lock_guard<std::mutex> lock(mu_);
    s.OKAD = okad_;
    s.Laddr = laddr_;
    s.Raddr = raddr_;
    s.QOS = qos_;
    s.CreationTime = creationTime_;
    s.ActiveCount = activeCountLocked();
  }
  for (std::size_t k = 0; k < requestStats_.size(); ++k) {
    const requestStats& r = requestStats_[k];
    std::uint64_t count = r.atomicCount.load(std::memory_order_relaxed);
    // A kind never received keeps its zeros. Otherwise its unset time of 0 would make Last the
    // whole uptime: at second 100 it would read 100, while a message received at second 95 rightly
    // gives 5.
    if (count == 0) continue;
    s.RequestStats[k] = {count, r.atomicNumBytes.load(std::memory_order_relaxed),
                         now_seconds - r.atomicLast.load(std::memory_order_relaxed)};
  }
  return s;
}

std::string serverConnStatusSnapshot::String(base::TimePoint now) const {
  std::string peer = OKAD == Raddr ? OKAD : OKAD + " with addr " + Raddr;
  return base::Sprintf("<ServerConn %s from %s; age %s>", ID.String(), peer,
                       base::flag::FormatDuration(now - CreationTime));
}

}  // namespace rpc::observability::stats::rpcstats
