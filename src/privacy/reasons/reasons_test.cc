/*
 * Runs DetectFormatViolation over messages read from text format and compares the error text with
 * the expected wording, where an empty text means that the reason passed. TestReason and
 * TwoTestReasons supply fields with sound, missing and contradictory validators. DataAccessReason
 * is then tried with a good and a bad value for each listed field, and a walk over its descriptor
 * looks for fields that declare no validator.
 */
#include "privacy/reasons/reasons.h"

#include <string>

#include <gtest/gtest.h>

#include "privacy/reasons/testdata/test_reason.pb.h"
#include "privacy/testing/text_message.h"
#include "security/proto/data_access_reason.pb.h"

namespace privacy::reasons {
namespace {

using privacy::reasons::testdata::TestReason;
using privacy::reasons::testdata::TwoTestReasons;
using security::credentials::DataAccessReason;

// Rests on an empty base::Error having an empty message, which is what lets a case write "" for no
// violation.
std::string ViolationText(const google::protobuf::Message& reason) { return DetectFormatViolation(reason).message(); }

// The bounds are tried at their edges: 10 passes an upper limit of 10 and 11 does not, and 20000
// passes a lower limit of 20000.
TEST(DetectFormatViolation, ChecksTheSetFieldAgainstItsValidator) {
  const struct {
    const char* text;
    const char* want;  // "" for no violation
  } cases[] = {
      {"ticket: 'T-12'", ""},
      {"ticket: 'see T-12 here'", ""},  // the pattern is not anchored
      {"ticket: 'T-'", R"(value "T-" does not match regex "T-[0-9]+")"},
      {"bug: -4", ""},
      {"recent_bug: 20000", ""},
      {"recent_bug: 12345", "value 12345 < lower limit 20000"},
      {"small: 10", ""},
      {"small: 11", "value 11 > upper limit 10"},
      {"no_validator: 'x'", R"(field "no_validator" has no validator: proto: missing extension)"},
      {"flag: true", "cannot validate access for field flag of type bool(8)"},
      {"unbalanced: 'open'", R"(regex "(open" didn't compile: missing ): (open)"},
      {"number_with_regex: 5", "unexpected `regex` for int reason"},
      {"text_with_min: 'x'", "unexpected `min_value` for string reason"},
      {"text_with_max: 'x'", "unexpected `max_value` for string reason"},
      {"text_without_regex: 'x'", "empty regex for string field"},
      {"", "DataAccessReason has 0 reasons (expected 1) for "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ViolationText(*testing::MessageFromText<TestReason>(c.text)), c.want) << c.text;
  }
}

TEST(DetectFormatViolation, TwoReasonsAreOneTooMany) {
  // The text form of the reason follows the count, which is why the empty message in the table
  // above ends in "for " with nothing after it.
  EXPECT_EQ(ViolationText(*testing::MessageFromText<TwoTestReasons>("first: 'a' second: 'b'")),
            R"(DataAccessReason has 2 reasons (expected 1) for first: "a" second: "b")");
  // A malformed one is reported before the count.
  EXPECT_EQ(ViolationText(*testing::MessageFromText<TwoTestReasons>("first: 'a' second: ''")),
            R"(value "" does not match regex ".")");
}

TEST(DetectFormatViolation, EveryFieldOfTheDataAccessReasonHasAWorkingValidator) {
  const struct {
    const char* good;
    const char* bad;
  } cases[] = {
      {"issue_id: 12345", "issue_id: 0"},
      {"support_case: '0815-ab'", "support_case: '-x'"},
      {"incident_id: 7", "incident_id: -7"},
      {"generated_reason_id: 1", "generated_reason_id: 0"},
      {"manual_reason: 'restore a deleted album'", "manual_reason: '  '"},
      {"legal_request: 'LR-2026.14'", "legal_request: 'LR 2026'"},
      {"break_glass: 'outage 4711'", "break_glass: ' '"},
      {"external_reason: 'ext:4711'", "external_reason: ''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ViolationText(*testing::MessageFromText<DataAccessReason>(c.good)), "") << c.good;
    // A bad value needs some error, not a particular one, so rewording a pattern or moving a bound
    // in the schema does not break this line as long as the value is still refused.
    EXPECT_NE(ViolationText(*testing::MessageFromText<DataAccessReason>(c.bad)), "") << c.bad;
  }
  const auto* descriptor = DataAccessReason::descriptor();
  // Catches a field added to the schema without a validator, even when the table above has no row
  // for it.
  for (int i = 0; i < descriptor->field_count(); ++i) {
    EXPECT_TRUE(GetValidator(*descriptor->field(i))) << descriptor->field(i)->name();
  }
}

}  // namespace
}  // namespace privacy::reasons
