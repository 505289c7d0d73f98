// The statuses of the RPC runtime's connections that the status pages list: one client status
// per backend of a client channel and one server status per accepted connection, each a small
// record under its own mutex, registered with the statistics manager (manager.h). The pages
// read plain copies (snapshots).
//
// Thread-safe. Lock order: the manager's lock, then a status's mutex, then whatever the active
// counter takes. The request counters of a server status are lock-free.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "host/netqos/netqos.h"
#include "rpc/observability/stats/rpcstats/epoch.h"
#include "rpc/observability/stats/rpcstats/tcpinfo.h"

namespace rpc::observability::stats::rpcstats {

// The identity of a status: the address of the status object, unique while it lives. It is
// only ever compared and looked up, never turned back into a pointer.
struct connID {
  std::uintptr_t value = 0;
  // "0x" and the value in lower-case hexadecimal without leading zeros.
  std::string String() const;
  friend bool operator==(connID, connID) = default;
};

struct connIDHash {
  std::size_t operator()(connID id) const { return std::hash<std::uintptr_t>()(id.value); }
};

// What a connection reports of its calls in flight; implemented by the runtime's connections.
class ActiveCounter {
 public:
  virtual ~ActiveCounter() = default;
  virtual std::int64_t ActiveCount() = 0;
};

// What the connection details page shows of either kind of status.
struct connDetails {
  std::string OKAD;
  std::string Laddr;
  std::string Raddr;
  std::string QOS;
  std::int64_t ActiveCount = 0;
  std::optional<rpcstats::TCPInfo> TCPInfo;  // when the active counter is also a TCPListener
};

// The part both kinds of status share.
class connStatus {
 public:
  virtual ~connStatus() = default;
  connStatus(const connStatus&) = delete;
  connStatus& operator=(const connStatus&) = delete;

  // Sets both addresses; the name becomes `raddr` when it is empty.
  void SetAddrs(const std::string& laddr, const std::string& raddr);
  // Attaches the connection's counter, or detaches it (null). The status holds it weakly, so
  // a counter that is gone counts as detached.
  void SetActiveCounter(const std::shared_ptr<ActiveCounter>& counter);
  // The peer's name as the pages show it.
  void SetOKAD(const std::string& name);
  void SetQOS(host::netqos::Class qos);
  connID id() const { return connID{reinterpret_cast<std::uintptr_t>(this)}; }
  // The attached counter's count, asked under the status's mutex; 0 without one.
  std::int64_t ActiveCount() const;
  // A copy of the names, addresses, QoS and pending calls, with the kernel's TCP figures when
  // the counter offers them.
  connDetails details() const;

 protected:
  connStatus() = default;

  // The counter's count, 0 without one. REQUIRES: mu_ held.
  std::int64_t activeCountLocked() const;

  mutable std::mutex mu_;  // guards the fields below
  std::string okad_;
  std::string laddr_;
  std::string raddr_;
  std::string qos_;
  std::weak_ptr<ActiveCounter> activeCounter_;
};

struct clientConnStatusSnapshot {
  connID ID;
  std::string OKAD;
  std::string Laddr;
  std::string Raddr;
  std::int64_t ActiveCount = 0;
  std::string State;      // "Unreachable", "Draining", "Lameduck" or "OK"
  std::string SockState;  // "Connected" or "Closed"
};

// A client channel's connection to one backend. Made unreachable, not lame duck, not draining
// and with its socket closed.
class ClientConnStatus final : public connStatus {
 public:
  void SetReachable(bool flag) { setFlag(&ClientConnStatus::reachable_, flag); }
  void SetLameduck(bool flag) { setFlag(&ClientConnStatus::lameduck_, flag); }
  void SetDraining(bool flag) { setFlag(&ClientConnStatus::draining_, flag); }
  void SetSockConnected(bool flag) { setFlag(&ClientConnStatus::sockConnected_, flag); }

  clientConnStatusSnapshot snapshot() const;

 private:
  friend class Manager;
  explicit ClientConnStatus(const std::string& target) { okad_ = target; }
  void setFlag(bool ClientConnStatus::*field, bool flag);

  bool reachable_ = false;
  bool lameduck_ = false;
  bool draining_ = false;
  bool sockConnected_ = false;
};

// Kinds of messages a server connection receives.
inline constexpr int kRequestKindRequest = 0;
inline constexpr int kRequestKindHealthCheck = 1;
inline constexpr int kRequestKindCancel = 2;
inline constexpr int kRequestKindChannelOptions = 3;
inline constexpr int kRequestKinds = 5;  // the fifth is counted but shown nowhere

struct requestStatsSnapshot {
  std::uint64_t Count = 0;
  std::uint64_t NumBytes = 0;
  std::int64_t Last = 0;  // whole seconds since the last receipt
};

struct serverConnStatusSnapshot {
  connID ID;
  std::string OKAD;
  std::string Laddr;
  std::string Raddr;
  std::string QOS;
  std::int64_t ActiveCount = 0;
  base::TimePoint CreationTime;
  std::array<requestStatsSnapshot, kRequestKinds> RequestStats{};

  // "<ServerConn 0x... from <peer>; age 1m2.5s>", the peer being the name, or the name
  // " with addr " and the remote address when they differ; the age is `now - CreationTime`.
  std::string String(base::TimePoint now) const;
};

// An accepted server connection with counters of what it received, by kind.
class ServerConnStatus final : public connStatus {
 public:
  // Counts one message of `kind` (0..4; other kinds are ignored) of `bytes` bytes. Lock-free.
  void RecordRequest(int kind, std::uint64_t bytes);

 private:
  friend class Manager;
  // Made now on the epoch's clock.
  ServerConnStatus(std::shared_ptr<const statsEpoch> epoch, const std::shared_ptr<ActiveCounter>& counter,
                   const std::string& laddr, const std::string& raddr);

  // `now_seconds` is the epoch's Seconds() at the moment of the snapshot.
  serverConnStatusSnapshot snapshot(std::int64_t now_seconds) const;

  struct requestStats {
    std::atomic<std::uint64_t> atomicCount{0};
    std::atomic<std::uint64_t> atomicNumBytes{0};
    std::atomic<std::int64_t> atomicLast{0};  // seconds since the statistics started
  };

  const std::shared_ptr<const statsEpoch> epoch_;
  const base::TimePoint creationTime_;
  std::array<requestStats, kRequestKinds> requestStats_;
};

// A list of snapshots for a page; ExactlyOne tells the page to use the singular.
template <class Snapshot>
struct connStatusSnapshots {
  std::vector<Snapshot> Snaps;
  bool ExactlyOne = false;

  void Append(Snapshot s) {
    Snaps.push_back(std::move(s));
    ExactlyOne = Snaps.size() == 1;
  }
};
using clientConnStatusSnapshots = connStatusSnapshots<clientConnStatusSnapshot>;
using serverConnStatusSnapshots = connStatusSnapshots<serverConnStatusSnapshot>;

}  // namespace rpc::observability::stats::rpcstats
