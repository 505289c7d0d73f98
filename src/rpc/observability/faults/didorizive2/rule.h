// Fault-injection rules: the validated form of a rule and its actions, the conversion from the
// schema's message, and the validation that makes a rule ready for the store.
//
// A Rule is built on one thread; once validated and stored it is not changed, so any thread may
// read it. Its lock serves the hooks that match calls against it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "rpc/observability/faults/didorizive2/didorizive2.pb.h"
#include "rpc/observability/faults/didorizive2/picker.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace rpc::observability::faults::didorizive2 {

// 0 client side, 1 server side; the values of ::didorizive2::RuleType.
using RuleType = std::int32_t;
inline constexpr RuleType kClientSide = ::didorizive2::CLIENT_SIDE;
inline constexpr RuleType kServerSide = ::didorizive2::SERVER_SIDE;

struct Action {
  ::didorizive2::ActionType Type = ::didorizive2::PASS_THROUGH;
  std::int32_t Weight = 0;
  std::int64_t Matches = 0;
  std::chrono::nanoseconds Delay{0};
  std::chrono::nanoseconds MinDelay{0};
  // The status to answer with; empty for none.
  base::Error FakeErrorResponse;
};

// A lock that a copy does not share: a copied rule gets a fresh one.
struct RuleLock {
  RuleLock() = default;
  RuleLock(const RuleLock&) {}
  RuleLock& operator=(const RuleLock&) { return *this; }
  mutable std::shared_mutex mu;
};

struct Rule {
  RuleLock mu;
  bool Enabled = false;
  RuleType Type = kClientSide;
  std::int64_t ID = 0;
  std::string Description;
  std::string RPCTargetRegexp;
  std::string RPCServiceRegexp;
  std::string RPCMethodRegexp;
  std::string RemoteUserRegexp;
  std::string PeerCellRegexp;
  bool HKQRMaskSet = false;
  std::vector<std::uint64_t> RPCGlobalIds;
  // The anchored forms "^(" + expression + ")$", set by validation.
  std::shared_ptr<const re2::RE2> targetRE;
  std::shared_ptr<const re2::RE2> serviceRE;
  std::shared_ptr<const re2::RE2> methodRE;
  std::shared_ptr<const re2::RE2> remoteUserRE;
  std::shared_ptr<const re2::RE2> peerCellRE;
  std::int64_t Matches = 0;
  std::int64_t MaxMatches = 0;
  std::string QOS;
  bool Stateful = false;
  std::optional<std::chrono::system_clock::time_point> StartTime;
  std::optional<std::chrono::system_clock::time_point> EndTime;
  std::vector<Action> Actions;
  // Set by validation.
  std::shared_ptr<Picker> pickAction;
  std::vector<::didorizive2::RequestFieldMatcher> requestFieldMatch;
  std::string PeerRealmACL;
};

// The rule that `proto` describes, with each action's fake error made from its type, code and
// message. Fails for no rule, a custom-error action, and rule or action types outside the
// schema's enumerations.
base::Result<Rule> ToStruct(const ::didorizive2::Rule* proto);

// A copy of `rule`, enabled, with its expressions compiled, its counters cleared and its action
// picker chosen. The first check that fails gives an invalid-argument status (canonical code 3)
// naming the field.
base::Result<Rule> copyAndValidate(const Rule& rule);

}  // namespace rpc::observability::faults::didorizive2
