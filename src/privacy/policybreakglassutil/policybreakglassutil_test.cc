/*
 * Checks the justification texts for two message types, a test message and DataAccessReason, and
 * then the list form. Results and errors are folded into one string, so a table row can expect
 * either.
 */
#include "privacy/policybreakglassutil/policybreakglassutil.h"

#include <string>

#include <gtest/gtest.h>

#include "privacy/reasons/testdata/test_reason.pb.h"
#include "privacy/testing/text_message.h"

namespace privacy::policybreakglassutil {
namespace {

using privacy::reasons::testdata::TestReason;
using security::credentials::DataAccessReason;

// The "error: " and "invalid: " markers keep a failure or an unflagged result from matching a
// plain justification.
std::string JustificationOrError(const base::Result<BreakGlassReason>& result) {
  if (!result) return "error: " + result.error().message();
  return result->is_valid ? result->formatted_justification : "invalid: " + result->formatted_justification;
}

TEST(CreateValidatedJustification, WritesThePrefixAndTheValue) {
  // These rows use a message other than DataAccessReason, which shows that prefixes and limits
  // come from the field options: 12345 passes for bug but is below the lower limit of 20000 for
  // recent_bug. The empty text covers a message with no reason set.
  const struct {
    const char* text;
    const char* want;
  } test_reasons[] = {
      {"break_glass: 'database on fire'", "emergency"},  // its first slash prefix, no value
      {"bug: 12345", "b/12345"},
      {"small: -3", "small/-3"},  // no prefix: the field's name
      {"ticket: 'T-9'", "ticket/T-9"},
      {"recent_bug: 12345", "error: value 12345 < lower limit 20000"},
      {"", "error: DataAccessReason has 0 reasons (expected 1) for "},
  };
  for (const auto& c : test_reasons) {
    EXPECT_EQ(JustificationOrError(CreateValidatedJustification(*testing::MessageFromText<TestReason>(c.text))), c.want)
        << c.text;
  }
  // The value is missing for break_glass and external_reason but kept for support_case, although
  // all three are given as strings.
  const struct {
    const char* text;
    const char* want;
  } data_access_reasons[] = {
      {"break_glass: 'outage 4711'", "break_glass"},
      {"external_reason: 'ext:4711'", "external_reason"},
      {"issue_id: 12345", "issue/12345"},
      {"support_case: '0815-ab'", "case/0815-ab"},
  };
  for (const auto& c : data_access_reasons) {
    EXPECT_EQ(JustificationOrError(CreateValidatedJustification(*testing::MessageFromText<DataAccessReason>(c.text))),
              c.want)
        << c.text;
  }
}

TEST(CreateValidatedJustifications, GivesOnePerReasonOrTheFirstError) {
  google::protobuf::RepeatedPtrField<DataAccessReason> reasons;
  const auto none = CreateValidatedJustifications(reasons);
  // An empty list has to succeed with an empty result, not fail as an empty single reason does.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  *reasons.Add() = *testing::MessageFromText<DataAccessReason>("issue_id: 1");
  *reasons.Add() = *testing::MessageFromText<DataAccessReason>("break_glass: 'x'");
  const auto both = CreateValidatedJustifications(reasons);
  ASSERT_TRUE(both);
  // Ends the test on a wrong size, since the lines below index both elements.
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].formatted_justification, "issue/1");
  EXPECT_EQ((*both)[1].formatted_justification, "break_glass");
  EXPECT_TRUE((*both)[0].is_valid && (*both)[1].is_valid);

  *reasons.Add() = *testing::MessageFromText<DataAccessReason>("incident_id: 0");
  *reasons.Add() = *testing::MessageFromText<DataAccessReason>("generated_reason_id: -1");
  // Two valid reasons now come before two bad ones. The expected message names value 0, which
  // belongs to incident_id, so the first violation is reported and not the later -1.
  const auto failed = CreateValidatedJustifications(reasons);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "value 0 < lower limit 1");
}

}  // namespace
}  // namespace privacy::policybreakglassutil
