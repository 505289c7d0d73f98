// Conversion of rule messages, validation of rules and the action pickers.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <string>

#include "base/status/errors.h"
#include "base/status/status.h"
#include "rpc/observability/faults/didorizive2/rule.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc::observability::faults::didorizive2 {
namespace {

// The message of the status an error carries (its text prefixes space and code).
std::string RuleStatusMessage(const base::Error& err) {
  // An error that holds no status is compared by its own text, so a mismatch still reads clearly
  // in the failing expectation.
  const auto [st, ok] = base::status::FromError(err);
  return ok ? st.message() : err.message();
}

::didorizive2::Rule RuleFromText(const std::string& text) {
  ::didorizive2::Rule proto;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one. A text that does not parse marks the test failed, yet the
  // caller goes on with whatever was filled in.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &proto)) << text;
  return proto;
}

base::Result<Rule> ConvertAndValidate(const std::string& text) {
  const ::didorizive2::Rule proto = RuleFromText(text);
  auto rule = ToStruct(&proto);
  if (!rule) return rule;
  return copyAndValidate(*rule);
}

// ToStruct errors are compared by their bare text, without unwrapping a status. The unknown action
// type comes second in its rule to show that the index in the message counts from 0: the second
// action is reported as action 1.
TEST(DidorizeRuleTest, ToStructRefusals) {
  EXPECT_EQ(ToStruct(nullptr).error().message(), "ToStruct: no rule specified");
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"type: 2", "ToStruct: unrecognized rule type: 2"},
      {"actions {} actions { type: 7 }", "ToStruct: unrecognized type in action 1: 7"},
      {"actions { type: RETURN_CUSTOM_ERROR fake_error_status: 5 }",
       "ToStruct: action 0: custom error spaces are not supported"},
  };
  for (const auto& c : cases) {
    const ::didorizive2::Rule proto = RuleFromText(c.text);
    auto rule = ToStruct(&proto);
    ASSERT_FALSE(rule) << c.text;
    EXPECT_EQ(rule.error().message(), c.message) << c.text;
  }
}

// Rule times beyond the system clock's nanosecond range (1677 to 2262) take its nearest end, so
// that a start or end in the year 9999 or 0001 still lies beyond any time the clock shows.
TEST(DidorizeRuleTest, RuleTimesBeyondTheClockRangeTakeItsEnds) {
  using TimePoint = std::chrono::system_clock::time_point;
  // The limit is a signed 64-bit count of nanoseconds, at most 9223372036854775807: 9223372036
  // seconds and 854775807 nanoseconds hit it exactly, and the next row, one nanosecond later, must
  // stay at the end instead of wrapping round to the past. The last row lies inside the range and
  // must keep its 7 nanoseconds; it compiles only where the system clock counts nanoseconds or
  // finer.
  const struct {
    const char* timestamp;
    TimePoint want;
  } cases[] = {
      {"seconds: 253402300799 nanos: 999999999", TimePoint::max()},  // 9999-12-31 23:59:59
      {"seconds: -62135596800", TimePoint::min()},                    // 0001-01-01
      {"seconds: 9223372036 nanos: 854775807", TimePoint::max()},     // the last nanosecond that fits
      {"seconds: 9223372036 nanos: 854775808", TimePoint::max()},
      {"seconds: -9223372036 nanos: -854775808", TimePoint::min()},
      {"seconds: -9223372037", TimePoint::min()},
      {"seconds: 10413792000", TimePoint::max()},  // 2300-01-01
      {"seconds: 4102444800 nanos: 7", TimePoint(std::chrono::seconds(4102444800) + std::chrono::nanoseconds(7))},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("start_time { ") + c.timestamp + " } end_time { " + c.timestamp + " }";
    const ::didorizive2::Rule proto = RuleFromText(text);
    auto rule = ToStruct(&proto);
    ASSERT_TRUE(rule) << text << ": " << rule.error().message();
    // Comparing an optional with a plain value is false when the optional is empty, so a time that
    // was dropped fails here too.
    EXPECT_EQ(rule->StartTime, c.want) << text;
    EXPECT_EQ(rule->EndTime, c.want) << text;
  }
}

TEST(DidorizeRuleTest, ToStructCopiesFieldsAndMakesFakeErrors) {
  rpcstatus::Init();
  const ::didorizive2::Rule proto = RuleFromText(R"(
      type: SERVER_SIDE rpc_target_regexp: "t" rpc_service_regexp: "s" rpc_method_regexp: "m"
      remote_user_regexp: "u" peer_cell_regexp: "c" max_matches: 4 description: "d" stateful: true
      rpc_global_ids: 7 rpc_global_ids: 9 start_time { seconds: 10 nanos: 5 } peer_realm_acl: "acl"
      qos: "ignored" request_field_match {}
      actions { weight: 2 delay_ms: 30 min_delay_ms: 10 }
      actions { type: RETURN_RPC_ERROR fake_error_status: 5 fake_error_message: "down" }
      actions { type: RETURN_RPC_ERROR }
      actions { type: RETURN_APP_ERROR fake_error_status: 42 fake_error_message: "app" }
      actions { type: RETURN_APP_ERROR fake_error_message: "zero" }
      actions { type: RETURN_CANONICAL_ERROR fake_error_status: 14 fake_error_message: "gone" }
      actions { type: RETURN_CANONICAL_ERROR })");
  auto rule = ToStruct(&proto);
  ASSERT_TRUE(rule) << rule.error().message();
  EXPECT_EQ(rule->Type, kServerSide);
  // The texts in the message all differ, so joining the fields in a fixed order catches a missing
  // value and also two values that changed places.
  EXPECT_EQ(rule->RPCTargetRegexp + rule->RPCServiceRegexp + rule->RPCMethodRegexp + rule->RemoteUserRegexp +
                rule->PeerCellRegexp + rule->Description + rule->PeerRealmACL,
            "tsmucdacl");
  EXPECT_EQ(rule->MaxMatches, 4);
  EXPECT_TRUE(rule->Stateful);
  EXPECT_EQ(rule->RPCGlobalIds, (std::vector<std::uint64_t>{7, 9}));
  ASSERT_TRUE(rule->StartTime.has_value());
  EXPECT_EQ(rule->StartTime->time_since_epoch(), std::chrono::seconds(10) + std::chrono::nanoseconds(5));
  // No end_time was given, and that must stay distinguishable from a time at the epoch.
  EXPECT_FALSE(rule->EndTime.has_value());
  // Conversion carries the matcher over; it is copyAndValidate that refuses it.
  EXPECT_EQ(rule->requestFieldMatch.size(), 1u);
  ASSERT_EQ(rule->Actions.size(), 7u);
  EXPECT_EQ(rule->Actions[0].Weight, 2);
  EXPECT_EQ(rule->Actions[0].Delay, std::chrono::milliseconds(30));
  EXPECT_EQ(rule->Actions[0].MinDelay, std::chrono::milliseconds(10));
  EXPECT_FALSE(rule->Actions[0].FakeErrorResponse);

  // Rows name actions by their position in the text above; 0, 2 and 6 are absent because they
  // carry no error. RPC and application codes live in their own spaces, so the canonical code can
  // differ from the code: RPC 5 gives 14, application 42 gives 2. Application code 0 still has to
  // yield an error, so it becomes code 1 in ZERO_APP.
  const struct {
    std::size_t action;
    const char* space;
    base::status::Code code;
    base::status::Code canonical;
    const char* message;
  } fakes[] = {
      {1, "RPC", 5, 14, "down"},      {3, "APP", 42, 2, "app"},          {4, "ZERO_APP", 1, 2, "zero"},
      {5, "generic", 14, 14, "gone"},
  };
  for (const auto& f : fakes) {
    const auto [st, ok] = base::status::FromError(rule->Actions[f.action].FakeErrorResponse);
    ASSERT_TRUE(ok) << f.action;
    EXPECT_EQ(st.SpaceName(), f.space) << f.action;
    EXPECT_EQ(st.code(), f.code) << f.action;
    EXPECT_EQ(st.CanonicalCode(), f.canonical) << f.action;
    EXPECT_EQ(st.message(), f.message) << f.action;
  }
  EXPECT_FALSE(rule->Actions[2].FakeErrorResponse) << "an RPC error of code 0 carries no fake error";
  EXPECT_FALSE(rule->Actions[6].FakeErrorResponse) << "a canonical error of code 0 carries no fake error";
}

TEST(DidorizeRuleTest, ValidationRefusals) {
  rpcstatus::Init();
  // Each row breaks a single rule, because validation stops at the first check that fails. A row
  // without a type is client-side, so the broken remote user expression has to say SERVER_SIDE to
  // get past the side check. Delays are reported in nanoseconds: delay_ms -1 reads -1000000. As
  // for a)(b, its anchored text ^(a)(b)$ would parse, so it takes a look at the bare expression to
  // refuse it.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"request_field_match {}", "rule.RequestFieldMatcher: is not currently supported"},
      {"peer_realm_acl: \"x\"", "rule.PeerRealmACL: is not currently supported"},
      {"rpc_target_regexp: \"(\"",
       "rule.RPCTargetRegexp: invalid regular expression \"(\": missing ): ("},
      {"rpc_service_regexp: \"a[\"",
       "rule.RPCServiceRegexp: invalid regular expression \"a[\": missing ]: ["},
      {"rpc_method_regexp: \"*\"",
       "rule.RPCMethodRegexp: invalid regular expression \"*\": no argument for repetition operator: *"},
      {"remote_user_regexp: \"u\"",
       "rule.RemoteUserRegexp: only permitted with server-side rules; got type CLIENT_SIDE"},
      {"type: SERVER_SIDE remote_user_regexp: \"(\"",
       "rule.RemoteUserRegexp: invalid regular expression \"(\": missing ): ("},
      {"type: SERVER_SIDE hkqr_mask_set: true",
       "rule.HKQRMaskSet: only permitted with client-side rules; got type SERVER_SIDE"},
      {"peer_cell_regexp: \"(\"", "rule.PeerCellRegexp: invalid regular expression \"(\": missing ): ("},
      // Valid alone, but not once anchored: the closing group of the anchored form is taken.
      {"rpc_target_regexp: \"a)(b\"",
       "rule.RPCTargetRegexp: invalid regular expression \"a)(b\": unexpected ): a)(b"},
      {"max_matches: -1", "rule.MaxMatches: must not be negative, got -1"},
      {"actions {} actions { weight: -2 }", "rule.Actions[1].Weight: must not be negative, got -2"},
      {"actions { delay_ms: -1 }", "rule.Actions[0].Delay: must not be negative, got -1000000"},
      {"actions { min_delay_ms: -3 }", "rule.Actions[0].MinDelay: must not be negative, got -3000000"},
  };
  for (const auto& c : cases) {
    auto rule = ConvertAndValidate(c.text);
    ASSERT_FALSE(rule) << c.text;
    EXPECT_EQ(RuleStatusMessage(rule.error()), c.message) << c.text;
    const auto [st, ok] = base::status::FromError(rule.error());
    EXPECT_TRUE(ok && st.CanonicalCode() == 3) << c.text;
  }
}

// These rules are built by hand because ToStruct would not produce them: it refuses type 2 itself
// and makes fake errors from an action's type, code and message. The two fake errors fail at
// different points: the plain one holds no status at all, while the other holds one in a space
// that validation does not recognize.
TEST(DidorizeRuleTest, ValidationRefusesHandMadeTypesAndFakeErrors) {
  rpcstatus::Init();
  const base::status::SpacePtr other = base::status::UnknownSpace("OTHER");
  const struct {
    RuleType type;
    base::Error fake;
    const char* message;
  } cases[] = {
      {2, {}, "rule.Type: invalid type: 2"},
      {kClientSide, base::Error("plain"),
       "rule.Actions[0].FakeErrorResponse: Unable to convert fake error status to error: plain"},
      {kClientSide, base::status::Status(other, 4, "x").Err(),
       "rule.Actions[0].FakeErrorResponse: Unrecognized space: OTHER"},
  };
  for (const auto& c : cases) {
    Rule rule;
    rule.Type = c.type;
    // The action keeps the default type, so the last two rows show that a fake error is checked
    // even on a PASS_THROUGH action.
    rule.Actions.push_back(Action{.FakeErrorResponse = c.fake});
    auto valid = copyAndValidate(rule);
    ASSERT_FALSE(valid) << c.message;
    EXPECT_EQ(RuleStatusMessage(valid.error()), c.message);
  }
}

TEST(DidorizeRuleTest, ValidCopyIsEnabledAnchoredAndCleared) {
  rpcstatus::Init();
  Rule rule;
  rule.RPCServiceRegexp = "a|b";
  rule.Matches = 9;
  rule.Actions.push_back(Action{.Matches = 3});
  auto valid = copyAndValidate(rule);
  ASSERT_TRUE(valid) << valid.error().message();
  EXPECT_FALSE(rule.Enabled);
  EXPECT_TRUE(valid->Enabled);
  EXPECT_EQ(valid->Matches, 0);
  EXPECT_EQ(valid->Actions[0].Matches, 0);
  EXPECT_EQ(rule.Actions[0].Matches, 3) << "the input rule is left alone";
  ASSERT_NE(valid->serviceRE, nullptr);
  // The group in ^(a|b)$ matters: without it, ^a|b$ would tie each anchor to one alternative, and
  // the partial match on xb would succeed.
  EXPECT_TRUE(RE2::FullMatch("b", *valid->serviceRE));
  EXPECT_FALSE(RE2::PartialMatch("xb", *valid->serviceRE));
  EXPECT_TRUE(RE2::FullMatch("", *valid->targetRE)) << "an empty expression matches only the empty string";
  EXPECT_FALSE(RE2::PartialMatch("x", *valid->targetRE));
  EXPECT_EQ(valid->pickAction->Pick(), 0);
}

// Weights that are all 0 give a round robin; a positive weight gives a weighted choice, in which
// an action of weight 0 has no share.
TEST(DidorizeRuleTest, PickersFollowTheWeights) {
  rpcstatus::Init();
  auto round_robin = ConvertAndValidate("actions {} actions {}");
  ASSERT_TRUE(round_robin);
  EXPECT_EQ(round_robin->pickAction->Pick(), 0);
  EXPECT_EQ(round_robin->pickAction->Pick(), 1);
  EXPECT_EQ(round_robin->pickAction->Pick(), 0);

  auto only_second = ConvertAndValidate("actions { weight: 0 } actions { weight: 5 }");
  ASSERT_TRUE(only_second);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(only_second->pickAction->Pick(), 1);

  auto quarter = ConvertAndValidate("actions { weight: 1 } actions { weight: 3 }");
  ASSERT_TRUE(quarter);
  // PickFor takes the drawn number as an argument, which makes the split testable without chance:
  // with total 4, number 0 falls to the first action (weight 1) and numbers 1 to 3 to the second
  // (weight 3).
  auto* weighted = dynamic_cast<WeightedPicker*>(quarter->pickAction.get());
  ASSERT_NE(weighted, nullptr);
  EXPECT_EQ(weighted->total(), 4);
  const std::int64_t expected[] = {0, 1, 1, 1};
  for (std::int64_t r = 0; r < 4; ++r) EXPECT_EQ(weighted->PickFor(r), expected[r]) << r;
  // Pick draws for itself, so the loop asserts the range of the result and not the share each
  // action gets.
  for (int i = 0; i < 50; ++i) {
    const std::int64_t pick = weighted->Pick();
    ASSERT_TRUE(pick == 0 || pick == 1);
  }
}

// A missing status reads as code 0, and the two error types treat it differently. An application
// error becomes ZERO_APP code 1, a status that validation accepts; an RPC error gets no fake
// error, and the rule is valid without one.
TEST(DidorizeRuleTest, AppCodeZeroBecomesZeroAppAndPasses) {
  rpcstatus::Init();
  auto app = ConvertAndValidate("actions { type: RETURN_APP_ERROR }");
  ASSERT_TRUE(app) << app.error().message();
  const auto [st, ok] = base::status::FromError(app->Actions[0].FakeErrorResponse);
  ASSERT_TRUE(ok);
  EXPECT_EQ(st.SpaceName(), "ZERO_APP");
  EXPECT_EQ(st.code(), 1);
  auto rpc = ConvertAndValidate("actions { type: RETURN_RPC_ERROR }");
  ASSERT_TRUE(rpc) << rpc.error().message();
  EXPECT_FALSE(rpc->Actions[0].FakeErrorResponse);
}

}  // namespace
}  // namespace rpc::observability::faults::didorizive2
