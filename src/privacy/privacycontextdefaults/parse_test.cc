/*
 * Checks the three parsers against shared fixture values, comparing the parsed messages and, for
 * two of them, the lines logged on the way. The log is captured around the calls under test, which
 * tells a form accepted with a complaint from one accepted silently. The label tests also install
 * deployment values for their scope, because the key that marks an annotations label comes from
 * there.
 */
#include "privacy/privacycontextdefaults/parse.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64/base64.h"
#include "base/testutil/log_capture.h"
#include "host/deployment/testing/values.h"
#include "privacy/privacycontextdefaults/testing/fixtures.h"
#include "privacy/proto/labels.pb.h"
#include "privacy/testing/text_message.h"

namespace privacy::privacycontextdefaults {
namespace {

using privacy::data_governance::attributes::ProcessingDefaultsAnnotationsOverlay;
using fixtures::SourceValue;

// The fixture value is base64, and decoding it gives the raw binary form that the "binary" case
// needs.
std::string DecodedSource(const std::string& name) {
  const auto bytes = base::base64::Decode(SourceValue(name));
  return bytes ? std::string(base::AsString(*bytes)) : "";
}

// Errors logged while parsing, without their prefixes.
std::string ParseErrorLines(const base::testutil::LogCapture& log) {
  std::string text;
  for (const std::string& line : log.lines()) {
    const auto end = line.find("] ");
    // Keeps the severity letter and what follows the first "] ": "E x:5] oops" has the bracket at
    // index 5, so the text from index 7 is kept and the result is "E oops". No line break is added
    // here, so the "\n" in the wanted texts comes from the captured lines.
    text += line.substr(0, 1) + " " + (end == std::string::npos ? line : line.substr(end + 2));
  }
  return text;
}

TEST(ParseDataProtectionAttributes, AcceptsEachGrammarInTurn) {
  // The rows all encode this same record, so they differ only in their form and in the line that
  // form logs.
  const std::string want = ::privacy::testing::CanonicalText<ostrel::DataProtectionAttributes>(
      "default_product_id: 101794855 processing_purpose: [USER_SUPPORT, PRODUCT_PERSONALIZATION] "
      "dma52_cross_use_offered_together: true conditional_opt_out_of_launch_group: OPT_IN_PURPOSE_CONSENT_WAVE1");
  const std::string b_prefix_line =
      "E --ddt_default_configuration flag incorrectly generated with a 'b' prefix. Python/Fendro b64encode returns "
      "*bytes*. Use decode('ascii') to convert to a string.\n";
  const std::string binary_line =
      "E binary proto detected in --ddt_default_configuration; this is deprecated. Use the base64-encoded format.\n";
  const struct {
    const char* name;
    std::string text;
    std::string logged;
  } cases[] = {
      {"base64", SourceValue("role_default"), ""},
      {"b and base64", "b" + SourceValue("role_default"), b_prefix_line},
      {"text format",
       "default_product_id: 101794855 processing_purpose: USER_SUPPORT processing_purpose: PRODUCT_PERSONALIZATION "
       "dma52_cross_use_offered_together: true conditional_opt_out_of_launch_group: OPT_IN_PURPOSE_CONSENT_WAVE1",
       ""},
      {"binary", DecodedSource("role_default"), binary_line},
  };
  for (const auto& c : cases) {
    // A new capture for each row keeps one row's complaint out of the next comparison.
    base::testutil::LogCapture log;
    const auto record = ParseDataProtectionAttributes(c.text);
    ASSERT_TRUE(record) << c.name << ": " << record.error().message();
    EXPECT_EQ(record->ShortDebugString(), want) << c.name;
    EXPECT_EQ(ParseErrorLines(log), c.logged) << c.name;
  }
}

TEST(ParseDataProtectionAttributes, RefusesWhatNoGrammarReads) {
  // Each text fails in its own way. "bgarbage" has eight letters and decodes as base64 to six
  // bytes, but these form no valid message, and the seven letters left after the strip are not
  // padded base64. The extra "=" spoils the padding of a good value, and the last text names a
  // real field but gives it a value that is no number.
  for (const std::string& text : std::vector<std::string>{"garbage", "bgarbage", SourceValue("role_default") + "=", "default_product_id: x"}) {
    base::testutil::LogCapture log;
    const auto record = ParseDataProtectionAttributes(text);
    ASSERT_FALSE(record) << text;
    EXPECT_EQ(record.error().message(), "failed to parse DataProtectionAttributes");
    EXPECT_EQ(ParseErrorLines(log), "") << text;
  }
}

TEST(ParseAnnotationsFromTechLabelEnv, ReadsTheFirstTextLabelUnderTheAnnotationsKey) {
  host::deployment::testing::ScopedValues values(fixtures::FixtureDeploymentValues());
  const auto overlay = ParseAnnotationsFromTechLabelEnv(SourceValue("tech_labels"));
  ASSERT_TRUE(overlay) << overlay.error().message();
  // The first check covers the result, this one the optional inside it.
  ASSERT_TRUE(*overlay);
  EXPECT_EQ((*overlay)->process().product_association().default_product_id(), 1207959551);

  // Under another key the labels carry no annotations.
  host::deployment::Values other = fixtures::FixtureDeploymentValues();
  other.privacy_annotations_label_key = "other.example.com/annotations";
  host::deployment::testing::ScopedValues other_values(other);
  // The same encoded labels now match no key, which must give success without an overlay, not an
  // error.
  const auto none = ParseAnnotationsFromTechLabelEnv(SourceValue("tech_labels"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(ParseAnnotationsFromTechLabelEnv, ReturnsDecodeAndReadErrors) {
  host::deployment::testing::ScopedValues values(fixtures::FixtureDeploymentValues());
  EXPECT_FALSE(ParseAnnotationsFromTechLabelEnv("not base64"));
  // "/w==" is good base64 for the single byte 0xff, so decoding succeeds and the error comes from
  // reading the message: the byte announces a further byte that is not there.
  EXPECT_EQ(ParseAnnotationsFromTechLabelEnv("/w==").error().message(), "proto: cannot parse invalid wire-format data");
  // A matching label whose value is no base64.
  ostrel::Labels labels;
  auto* label = labels.add_label();
  // This must be the key in the fixture's deployment values; otherwise the label would be skipped
  // and the call would succeed with no overlay.
  label->set_key("datagovernance.example.com/annotations");
  label->set_str_value("%%");
  EXPECT_FALSE(ParseAnnotationsFromTechLabelEnv(base::base64::Encode(base::AsBytes(labels.SerializeAsString()))));
}

TEST(ParsePrivacyContextPortability, LogsAndReturnsItsErrors) {
  const auto record = ParsePrivacyContextPortability("PORTABILITY", SourceValue("portability"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->origin_associated_product_id(), 67108865);

  base::testutil::LogCapture log;
  const auto undecodable = ParsePrivacyContextPortability("PORTABILITY", "@@@@");
  ASSERT_FALSE(undecodable);
  const auto unreadable = ParsePrivacyContextPortability("PORTABILITY", "/w==");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "proto: cannot parse invalid wire-format data");
  // The decode failure logs the text as given, "@@@@", while the read failure logs the decoded
  // byte, "\xff". The decoder's message is taken from the returned error, so the test does not
  // depend on its wording.
  EXPECT_EQ(ParseErrorLines(log), "E Can not decode environment variable: PORTABILITY. Value: @@@@. Error: " +
                                      undecodable.error().message() +
                                      "\nE Can not unmarshal environment variable: PORTABILITY. Value: \xff. Error: "
                                      "proto: cannot parse invalid wire-format data\n");
}

}  // namespace
}  // namespace privacy::privacycontextdefaults
