// The duplicate table: the stored responses of requests marked for duplicate suppression, so
// that a repeated request with the same id is answered without running its handler again.
//
// An entry is made when a marked request arrives (dupTable::start) and completed once its first
// execution has sent its response (dupFinishRequest). A reusable outcome stays replayable until
// it is evicted, oldest completion first, once the stored entries are charged more than the
// table's limit; any other outcome leaves the table at once. Duplicates wait on the entry's
// `wait` signal and then replay it when it is `Done`, or run the handler when it was removed.
//
// The table is keyed by request id alone, across every connection of the process: a request
// that carries the id of another connection's marked request is taken as its duplicate, waits
// for it and is answered with its stored response. Clients draw their ids at random, so honest
// peers do not collide, but a peer that sends another's id gets that peer's response. A server
// that faces several peers should key its table by connection as well as by id.
//
// Thread-safe: every field of an entry after its creation, and the table itself, is read and
// written under the table's mutex; `wait` may be waited on without it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/bytes.h"
#include "base/signal/signal.h"
#include "base/status/status.h"

namespace rpc {

struct dupEntry {
  std::uint64_t id = 0;
  std::shared_ptr<dupEntry> newer;  // next completed entry towards the newest
  // Closed when the first execution has finished; none once closed.
  std::optional<base::Signal> wait = base::Signal();
  std::int64_t size = 0;  // the entry's charge: payload length + 80
  base::status::Status Error;
  std::int32_t AppCode = 0;
  base::Bytes Pay;
  bool Done = false;  // the stored response may be replayed
  bool canReuse = false;
};
using dupEntryPtr = std::shared_ptr<dupEntry>;

// What a duplicate finds once its wait is over.
struct dupReplay {
  base::status::Status Error;
  std::int32_t AppCode = 0;
  base::Bytes Pay;
};

class dupTable {
 public:
  static constexpr std::int64_t kDefaultLimit = 1 << 20;
  static constexpr std::int64_t kEntryOverhead = 80;

  explicit dupTable(std::int64_t limit = kDefaultLimit) : limit_(limit) {}
  dupTable(const dupTable&) = delete;
  dupTable& operator=(const dupTable&) = delete;

  // The entry of request `id` and whether this call made it (the request is the first
  // execution) or found it (the request is a duplicate).
  std::pair<dupEntryPtr, bool> start(std::uint64_t id);
  // Waits until the first execution of `entry` has finished; then its stored response when the
  // entry is Done, or none when it was removed (the duplicate runs its handler itself).
  std::optional<dupReplay> await(const dupEntryPtr& entry);

  // Whether `entry` holds a replayable response.
  bool done(const dupEntryPtr& entry) const;

  // Completes `entry` (see dupFinishRequest).
  void finish(const dupEntryPtr& entry, const base::status::Status& status, base::Bytes payload);

  // For tests and status pages.
  bool contains(std::uint64_t id) const;
  std::int64_t charged() const;

 private:
  mutable std::mutex mu_;
  const std::int64_t limit_;
  std::int64_t charged_ = 0;  // guarded by mu_
  std::unordered_map<std::uint64_t, dupEntryPtr> entries_;  // guarded by mu_
  dupEntryPtr oldest_;  // guarded by mu_; the completed list runs oldest_ -> newer -> newest_
  dupEntryPtr newest_;  // guarded by mu_
};

// The process's table, limit 1 MiB.
dupTable& processDupTable();

// Whether an outcome may be replayed: OK (null or code 0) and errors of the two application
// spaces; never an error of the RPC space or any other.
bool reusable(const base::status::Status& status);

// Completes `entry` in the process's table: a reusable `status` becomes its stored response
// (with `payload` as written and the application code of the status), charged and evicting the
// oldest entries while the table is over its limit; any other leaves the table. Either way the
// waiting duplicates are released.
void dupFinishRequest(const dupEntryPtr& entry, const base::status::Status& status, base::Bytes payload);

}  // namespace rpc
