/*
 * Builds fault-injection rules in two stages. ToStruct() translates a protocol-buffer rule into a
 * Rule, turning action types into the errors to inject and timestamps into clock points, and
 * rejects what it cannot translate. copyAndValidate() takes a Rule, checks its field values and
 * returns a copy with zeroed counters, compiled expressions and a picker. A rule that passes the
 * first stage can still fail the second, and only the result of the second has its matchers and
 * picker filled in here.
 */
#include "rpc/observability/faults/didorizive2/rule.h"

#include <re2/re2.h>

#include <cstdint>
#include <string_view>

#include "base/format.h"
#include "base/status/errors.h"
#include "base/status/status.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc::observability::faults::didorizive2 {
namespace {

namespace status = base::status;

constexpr status::Code kInvalidArgument = 3;
constexpr status::Code kUnknown = 2;

// A rule time as a point of the system clock, whose nanoseconds since 1970 end in 1677 and 2262.
// A time beyond either end takes that end, so that a far start or end ("never", often the year
// 9999) keeps its meaning against any time the clock can show.
std::chrono::system_clock::time_point TimeOf(const google::protobuf::Timestamp& t) {
  using TimePoint = std::chrono::system_clock::time_point;
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  std::int64_t nanos = 0;
  // A signed 64-bit count of nanoseconds covers about 9.2 billion seconds either way. The last
  // second of the year 9999 is about 253 billion seconds, so the multiplication overflows and the
  // result is the latest time point. The addition is checked too, since the nanos can tip a value
  // at the very edge over; the sign of the seconds chooses the end.
  if (__builtin_mul_overflow(t.seconds(), kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, std::int64_t{t.nanos()}, &nanos)) {
    return t.seconds() < 0 ? TimePoint::min() : TimePoint::max();
  }
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(nanos)));
}

// The rule type's name from the schema, or its number when the schema has none.
std::string TypeText(RuleType type) {
  if (::didorizive2::RuleType_IsValid(type)) return ::didorizive2::RuleType_Name(type);
  return std::to_string(type);
}

// The result has two layers. A failed Result means the action cannot be converted and the whole
// rule is refused; a successful one holding an empty error means there is no error to inject, as
// for PASS_THROUGH.
base::Result<base::Error> FakeError(const ::didorizive2::Action& a, std::size_t index) {
  const status::Code code = a.fake_error_status();
  switch (a.type()) {
    case ::didorizive2::PASS_THROUGH:
      return base::Error();
    case ::didorizive2::RETURN_RPC_ERROR:
      // Code 0 stands for no error here, unlike in the application case below.
      if (code == 0) return base::Error();
      return status::Status(rpcstatus::RPCSpace(), code, a.fake_error_message()).Err();
    case ::didorizive2::RETURN_APP_ERROR: {
      // An application error with code 0 remains an error: it is carried as code 1 in a space of
      // its own, so it stays distinct from a real application code 1, which is kept in AppSpace.
      status::Status s = code == 0 ? status::Status(rpcstatus::ZeroAppSpace(), 1, a.fake_error_message())
                                   : status::Status(rpcstatus::AppSpace(), code, a.fake_error_message());
      s.SetCanonicalCode(kUnknown);
      return s.Err();
    }
    case ::didorizive2::RETURN_CANONICAL_ERROR:
      return status::Error(code, a.fake_error_message());
    case ::didorizive2::RETURN_CUSTOM_ERROR:
      return base::Fail(base::Errorf("ToStruct: action %d: custom error spaces are not supported", index));
    default:
      return base::Fail(base::Errorf("ToStruct: unrecognized type in action %d: %v", index,
                                     static_cast<std::int64_t>(a.type())));
  }
}

base::Error Invalid(std::string message) { return status::Error(kInvalidArgument, std::move(message)); }

// The expression compiled as RE2 syntax with leftmost-first matching; an error names the field.
base::Result<std::shared_ptr<const re2::RE2>> Compile(std::string_view field, const std::string& expression,
                                                      const std::string& pattern) {
  RE2::Options options;
  // The reason for a failure goes back to the caller through re->error(), so RE2 need not log it
  // as well.
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(pattern, options);
  // The RE2 constructor reports a bad pattern through ok() and not by an exception. The message
  // quotes the expression as the rule gives it, without the anchors that pattern may carry.
  if (!re->ok()) {
    return base::Fail(Invalid(base::Sprintf("rule.%s: invalid regular expression %q: %s", field, expression,
                                            re->error())));
  }
  return re;
}

base::Error CheckCompiles(std::string_view field, const std::string& expression) {
  auto re = Compile(field, expression, expression);
  return re ? base::Error() : re.error();
}

// The parentheses keep an alternation inside both anchors: "a|b" becomes "^(a|b)$", which matches
// just "a" or "b". Without them "^a|b$" would also match "ax" and "xb".
std::string Anchored(const std::string& expression) { return "^(" + expression + ")$"; }

base::Error CheckFakeError(const base::Error& fake, std::size_t i) {
  if (!fake) return {};
  // The error must be a status, since the checks below go by its space name; an error of another
  // kind is refused.
  const auto [st, ok] = status::FromError(fake);
  if (!ok) {
    return Invalid(base::Sprintf("rule.Actions[%d].FakeErrorResponse: Unable to convert fake error status to error: %v",
                                 i, fake));
  }
  const std::string space = st.SpaceName();
  if (space != "" && space != "APP" && space != "RPC" && space != "generic" && space != "ZERO_APP") {
    return Invalid(base::Sprintf("rule.Actions[%d].FakeErrorResponse: Unrecognized space: %v", i, space));
  }
  return {};
}

}  // namespace

// Checks only what it needs in order to translate: the pointer, the action types and the rule
// type. Negative weights, delays or match limits and bad expressions pass through and are left to
// copyAndValidate(). Actions are converted first, so when both an action and the rule type are
// bad, the action's error is the one returned.
base::Result<Rule> ToStruct(const ::didorizive2::Rule* proto) {
  if (proto == nullptr) return base::Fail(base::Error("ToStruct: no rule specified"));
  Rule rule;
  for (int i = 0; i < proto->actions_size(); ++i) {
    const ::didorizive2::Action& a = proto->actions(i);
    Action action;
    action.Weight = a.weight();
    action.Delay = std::chrono::milliseconds(a.delay_ms());
    action.MinDelay = std::chrono::milliseconds(a.min_delay_ms());
    action.Type = a.type();
    auto fake = FakeError(a, static_cast<std::size_t>(i));
    if (!fake) return base::Fail(fake.error());
    action.FakeErrorResponse = *fake;
    rule.Actions.push_back(std::move(action));
  }
  // The type field can hold a number that the schema does not name, such as 9, so it is compared
  // with the two known sides before it is used.
  if (proto->type() != kClientSide && proto->type() != kServerSide) {
    return base::Fail(
        base::Errorf("ToStruct: unrecognized rule type: %v", static_cast<std::int64_t>(proto->type())));
  }
  rule.Type = proto->type();
  rule.RPCTargetRegexp = proto->rpc_target_regexp();
  rule.RPCServiceRegexp = proto->rpc_service_regexp();
  rule.RPCMethodRegexp = proto->rpc_method_regexp();
  rule.RemoteUserRegexp = proto->remote_user_regexp();
  rule.MaxMatches = proto->max_matches();
  rule.Description = proto->description();
  rule.PeerCellRegexp = proto->peer_cell_regexp();
  rule.HKQRMaskSet = proto->hkqr_mask_set();
  rule.RPCGlobalIds.assign(proto->rpc_global_ids().begin(), proto->rpc_global_ids().end());
  rule.Stateful = proto->stateful();
  // The presence check keeps an absent time at the Rule's own default; converting it regardless
  // would turn it into the 1970 epoch.
  if (proto->has_start_time()) rule.StartTime = TimeOf(proto->start_time());
  if (proto->has_end_time()) rule.EndTime = TimeOf(proto->end_time());
  rule.PeerRealmACL = proto->peer_realm_acl();
  rule.requestFieldMatch.assign(proto->request_field_match().begin(), proto->request_field_match().end());
  return rule;
}

// Works on a copy, so the caller's rule stays as it was even on failure. Enabled and the match
// counters are reset whatever the input held, and the first failing check decides the error.
base::Result<Rule> copyAndValidate(const Rule& rule) {
  Rule r = rule;
  r.Enabled = true;
  if (r.Type != kClientSide && r.Type != kServerSide) return base::Fail(Invalid(base::Sprintf("rule.Type: invalid type: %v", TypeText(r.Type))));
  if (!r.requestFieldMatch.empty()) return base::Fail(Invalid("rule.RequestFieldMatcher: is not currently supported"));
  if (!r.PeerRealmACL.empty()) return base::Fail(Invalid("rule.PeerRealmACL: is not currently supported"));
  // The expressions are checked as written, before any anchors are added, because wrapping can
  // hide a mistake: "a)(b" is invalid on its own, yet "^(a)(b)$" compiles.
  if (base::Error e = CheckCompiles("RPCTargetRegexp", r.RPCTargetRegexp)) return base::Fail(e);
  if (base::Error e = CheckCompiles("RPCServiceRegexp", r.RPCServiceRegexp)) return base::Fail(e);
  if (base::Error e = CheckCompiles("RPCMethodRegexp", r.RPCMethodRegexp)) return base::Fail(e);
  if (!r.RemoteUserRegexp.empty() && r.Type != kServerSide) {
    return base::Fail(Invalid(base::Sprintf("rule.RemoteUserRegexp: only permitted with server-side rules; got type %v",
                                            TypeText(r.Type))));
  }
  if (base::Error e = CheckCompiles("RemoteUserRegexp", r.RemoteUserRegexp)) return base::Fail(e);
  if (r.HKQRMaskSet && r.Type != kClientSide) {
    return base::Fail(Invalid(
        base::Sprintf("rule.HKQRMaskSet: only permitted with client-side rules; got type %v", TypeText(r.Type))));
  }
  if (base::Error e = CheckCompiles("PeerCellRegexp", r.PeerCellRegexp)) return base::Fail(e);

  // The entries are references into r, so assigning through compiled below sets r's own matcher.
  // The table must not outlive r.
  const struct {
    std::string_view field;
    const std::string& expression;
    std::shared_ptr<const re2::RE2>& compiled;
  } anchored[] = {
      {"RPCTargetRegexp", r.RPCTargetRegexp, r.targetRE},   {"RPCServiceRegexp", r.RPCServiceRegexp, r.serviceRE},
      {"RPCMethodRegexp", r.RPCMethodRegexp, r.methodRE},   {"RemoteUserRegexp", r.RemoteUserRegexp, r.remoteUserRE},
      {"PeerCellRegexp", r.PeerCellRegexp, r.peerCellRE},
  };
  for (const auto& a : anchored) {
    auto re = Compile(a.field, a.expression, Anchored(a.expression));
    // An expression that compiled alone can still fail once wrapped: an unclosed \Q takes the
    // added parenthesis as a literal. The result is therefore checked again.
    if (!re) return base::Fail(re.error());
    a.compiled = *re;
  }

  r.Matches = 0;
  if (r.MaxMatches < 0) {
    return base::Fail(Invalid(base::Sprintf("rule.MaxMatches: must not be negative, got %d", r.MaxMatches)));
  }
  std::vector<std::int32_t> weights;
  bool any_weight = false;
  for (std::size_t i = 0; i < r.Actions.size(); ++i) {
    Action& a = r.Actions[i];
    // A negative weight would make the running sums in WeightedPicker go down, and its lookup
    // relies on them not doing so.
    if (a.Weight < 0) {
      return base::Fail(Invalid(base::Sprintf("rule.Actions[%d].Weight: must not be negative, got %d", i, a.Weight)));
    }
    a.Matches = 0;
    if (a.Delay.count() < 0) {
      return base::Fail(
          Invalid(base::Sprintf("rule.Actions[%d].Delay: must not be negative, got %d", i, a.Delay.count())));
    }
    if (a.MinDelay.count() < 0) {
      return base::Fail(
          Invalid(base::Sprintf("rule.Actions[%d].MinDelay: must not be negative, got %d", i, a.MinDelay.count())));
    }
    if (base::Error e = CheckFakeError(a.FakeErrorResponse, i)) return base::Fail(e);
    // One weight is added for each action, in order, so an index chosen by the picker is also the
    // index into Actions.
    weights.push_back(a.Weight);
    any_weight = any_weight || a.Weight > 0;
  }
  // The picker is built anew, so a rotation starts at the first action and is not shared with the
  // input rule. A lone action is chosen even when its weight is 0. Weights {0, 0} rotate, which
  // also keeps WeightedPicker from drawing out of a total of 0, while {0, 3} always gives index 1.
  if (r.Actions.size() < 2) {
    r.pickAction = std::make_shared<SinglePicker>();
  } else if (!any_weight) {
    r.pickAction = std::make_shared<RoundRobinPicker>(static_cast<std::int64_t>(r.Actions.size()));
  } else {
    r.pickAction = std::make_shared<WeightedPicker>(weights);
  }
  return r;
}

}  // namespace rpc::observability::faults::didorizive2
