// The rule store of the fault-injection library: one ordered rule list per side (client,
// server) and the counter of rule IDs. Lists are replaced whole under the store's write lock and
// read under its read lock; IDs are taken atomically. Any thread may use a store.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "base/result.h"
#include "rpc/observability/faults/didorizive2/rule.h"
#include "rpc/observability/faults/didorizive2/switch.h"

namespace rpc::observability::faults::didorizive2 {

// Where addRules puts new rules: ahead of the side's existing ones, or after them.
inline constexpr int kFront = 0;
inline constexpr int kBack = 1;

class Store {
 public:
  // `enabled` answers whether the subsystem is on; insertion fails while it is off.
  explicit Store(std::function<bool()> enabled);

  // Validates every rule (copyAndValidate), gives each the next ID and puts them on their sides
  // at `where`; returns the IDs in input order. Fails, adding nothing, when the subsystem is
  // off (permission denied, canonical code 7), for a bad `where`, when the batch mixes stateful
  // and stateless rules or differs in kind from a non-empty list of either side, and with the
  // first rule that fails validation (invalid argument, canonical code 3). IDs handed out before
  // a failing rule stay used.
  base::Result<std::vector<std::int64_t>> addRules(const std::vector<Rule>& rules, int where);
  // addRules with one rule at the front; its ID.
  base::Result<std::int64_t> InsertRule(const Rule& rule);
  // The current list of a side (0 client, 1 server); empty for any other side.
  std::vector<std::shared_ptr<const Rule>> deriveRulesList(int side) const;

 private:
  const std::function<bool()> enabled_;
  mutable std::shared_mutex mu_;
  std::atomic<std::int64_t> next_id_{1};
  std::vector<std::shared_ptr<const Rule>> lists_[2];  // guarded by mu_
};

// The process-wide store, enabled by SubsystemSwitch().
Store& DefaultStore();

}  // namespace rpc::observability::faults::didorizive2
