/*
 * Holds the rules as one list per side and adds to them in batches that succeed or fail as a
 * whole. addRules checks the switch, the position and the mixing, validates copies without holding
 * the lock, then takes the write lock, repeats the mixing check and replaces both lists. Readers
 * get a copy of a list whose pointers share the rules, so a later insertion does not change what
 * they hold.
 */
#include "rpc/observability/faults/didorizive2/store.h"

#include <mutex>

#include "base/format.h"
#include "base/status/status.h"

namespace rpc::observability::faults::didorizive2 {
namespace {

enum class Kind { kEmpty, kStateful, kStateless, kMixed };

Kind BatchKind(const std::vector<Rule>& rules) {
  Kind kind = Kind::kEmpty;
  for (const Rule& r : rules) {
    const Kind k = r.Stateful ? Kind::kStateful : Kind::kStateless;
    if (kind == Kind::kEmpty) {
      kind = k;
    } else if (kind != k) {
      return Kind::kMixed;
    }
  }
  return kind;
}

// A list counts as stateful or stateless by its first rule.
Kind ListKind(const std::vector<std::shared_ptr<const Rule>>& list) {
  if (list.empty()) return Kind::kEmpty;
  return list.front()->Stateful ? Kind::kStateful : Kind::kStateless;
}

base::Error MixError() {
  return base::status::Error(3, "addRules: Stateful and Stateless DIDOrizive rules cannot be mixed");
}

}  // namespace

Switch& SubsystemSwitch() {
  static Switch s;
  return s;
}

Switch& FakeResponsesSwitch() {
  static Switch s;
  return s;
}

Store::Store(std::function<bool()> enabled) : enabled_(std::move(enabled)) {}

base::Result<std::vector<std::int64_t>> Store::addRules(const std::vector<Rule>& rules, int where) {
  if (!enabled_()) return base::Fail(base::status::Error(7, "DIDOrizive2 subsystem is disabled"));
  if (where != kFront && where != kBack) {
    return base::Fail(base::status::Error(3, base::Sprintf("addWhere: invalid location: %v", where)));
  }
  const Kind batch = BatchKind(rules);
  // Reads lists_, so the caller must hold mu_, shared or exclusive. A batch has to agree in kind
  // with both sides, even one it adds nothing to.
  auto mixes = [&] {
    if (batch == Kind::kMixed) return true;
    if (batch == Kind::kEmpty) return false;
    for (const auto& list : lists_) {
      const Kind existing = ListKind(list);
      if (existing != Kind::kEmpty && existing != batch) return true;
    }
    return false;
  };
  {
    // This early look under the read lock spares validating a batch that would be refused anyway.
    std::shared_lock lock(mu_);
    if (mixes()) return base::Fail(MixError());
  }

  std::vector<std::shared_ptr<const Rule>> added[2];
  std::vector<std::int64_t> ids;
  for (const Rule& rule : rules) {
    auto valid = copyAndValidate(rule);
    if (!valid) return base::Fail(valid.error());
    valid->ID = next_id_.fetch_add(1);
    ids.push_back(valid->ID);
    const RuleType side = valid->Type;
    // The side indexes an array of two, which relies on copyAndValidate having refused types other
    // than 0 and 1.
    added[side].push_back(std::make_shared<const Rule>(std::move(*valid)));
  }

  std::unique_lock lock(mu_);
  // Another insertion may have filled a list since the check above.
  if (mixes()) return base::Fail(MixError());
  for (int side = 0; side < 2; ++side) {
    std::vector<std::shared_ptr<const Rule>> list = std::move(added[side]);
    // With c1 stored, a batch of c2 and c3 gives c2, c3, c1 at the front and c1, c2, c3 at the
    // back.
    if (where == kFront) {
      list.insert(list.end(), lists_[side].begin(), lists_[side].end());
    } else {
      list.insert(list.begin(), lists_[side].begin(), lists_[side].end());
    }
    lists_[side] = std::move(list);
  }
  return ids;
}

base::Result<std::int64_t> Store::InsertRule(const Rule& rule) {
  auto ids = addRules({rule}, kFront);
  if (!ids) return base::Fail(ids.error());
  return ids->front();
}

std::vector<std::shared_ptr<const Rule>> Store::deriveRulesList(int side) const {
  if (side != kClientSide && side != kServerSide) return {};
  std::shared_lock lock(mu_);
  return lists_[side];
}

Store& DefaultStore() {
  // The lambda asks the switch at each insertion, so a change of the option takes effect on the
  // existing store.
  static Store store([] { return SubsystemSwitch().On(); });
  return store;
}

}  // namespace rpc::observability::faults::didorizive2
