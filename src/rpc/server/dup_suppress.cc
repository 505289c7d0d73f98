/*
 * Keeps the duplicate table in two linked structures under one mutex: a map from id to entry, and
 * a list of completed entries in completion order that drives eviction. A request calls start; the
 * one that made the entry later calls finish, and the others call await.
 */
#include "rpc/server/dup_suppress.h"

#include <tuple>
#include <utility>

#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {

std::pair<dupEntryPtr, bool> dupTable::start(std::uint64_t id) {
  std::lock_guard lock(mu_);
  // A new slot holds a null pointer until it is filled below, which no other thread can see while
  // the lock is held.
  auto [it, made] = entries_.try_emplace(id);
  if (made) {
    it->second = std::make_shared<dupEntry>();
    it->second->id = id;
  }
  return {it->second, made};
}

std::optional<dupReplay> dupTable::await(const dupEntryPtr& entry) {
  std::optional<base::Signal> wait;
  {
    std::lock_guard lock(mu_);
    // Copied out under the lock because finish resets the field. The wait itself runs unlocked,
    // since finish needs the mutex to close the signal.
    wait = entry->wait;
  }
  if (wait) wait->Wait();
  std::lock_guard lock(mu_);
  // Eviction leaves Done set, so a waiter that still holds an evicted entry gets its response.
  if (!entry->Done) return std::nullopt;
  return dupReplay{entry->Error, entry->AppCode, entry->Pay};
}

// Call it once per entry: a second reusable completion would link and charge the entry again.
void dupTable::finish(const dupEntryPtr& entry, const base::status::Status& status, base::Bytes payload) {
  std::lock_guard lock(mu_);
  if (!reusable(status)) {
    // Only this execution's entry leaves; a newer one under the same id stays.
    if (auto it = entries_.find(entry->id); it != entries_.end() && it->second == entry) entries_.erase(it);
    if (entry->wait) entry->wait->Close();
    return;
  }
  entry->Done = entry->canReuse = true;
  entry->Error = status;
  entry->AppCode = static_cast<std::int32_t>(std::get<0>(rpcstatus::IsApplicationError(status.Err())));
  entry->Pay = std::move(payload);
  if (entry->wait) entry->wait->Close();
  entry->wait.reset();
  entry->size = static_cast<std::int64_t>(entry->Pay.size()) + kEntryOverhead;

  if (newest_ == nullptr) {
    oldest_ = entry;
  } else {
    newest_->newer = entry;
  }
  newest_ = entry;
  charged_ += entry->size;

  while (charged_ > limit_ && oldest_ != nullptr) {
    dupEntryPtr gone = std::exchange(oldest_, oldest_->newer);
    // Cuts the link so that an evicted entry still held by a duplicate does not keep the later
    // ones alive.
    gone->newer.reset();
    if (oldest_ == nullptr) newest_.reset();
    charged_ -= gone->size;
    if (auto it = entries_.find(gone->id); it != entries_.end() && it->second == gone) entries_.erase(it);
  }
}

bool dupTable::done(const dupEntryPtr& entry) const {
  std::lock_guard lock(mu_);
  return entry->Done;
}

bool dupTable::contains(std::uint64_t id) const {
  std::lock_guard lock(mu_);
  return entries_.contains(id);
}

std::int64_t dupTable::charged() const {
  std::lock_guard lock(mu_);
  return charged_;
}

dupTable& processDupTable() {
  static dupTable* const table = new dupTable();
  return *table;
}

bool reusable(const base::status::Status& status) {
  if (status.ok()) return true;
  return std::get<2>(rpcstatus::IsApplicationError(status.Err()));
}

void dupFinishRequest(const dupEntryPtr& entry, const base::status::Status& status, base::Bytes payload) {
  processDupTable().finish(entry, status, std::move(payload));
}

}  // namespace rpc
