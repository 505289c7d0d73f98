/*
 * Checks the spelling conversion and the lookup on aliases, repeated, conflicting, missing and
 * unknown texts.
 */
#include "privacy/locationtranslator/locationtranslator.h"

#include <gtest/gtest.h>

#include <vector>

namespace privacy::locationtranslator {
namespace {

namespace location = data_residency::mapping::cloud;

TEST(ConvertToLocationEnumString, AliasesOrUpperCasesWithUnderscores) {
  EXPECT_EQ(ConvertToLocationEnumString("in"), "INDIA");
  EXPECT_EQ(ConvertToLocationEnumString("IN"), "IN");
  EXPECT_EQ(ConvertToLocationEnumString("us-east1"), "US_EAST1");
  // The two bytes after the dash lie outside ASCII and must come through unchanged, while the dash
  // and the letters are converted.
  EXPECT_EQ(ConvertToLocationEnumString("eu-\xc3\xa9"), "EU_\xc3\xa9");
}

TEST(TranslateToCloudDataResidencyLocation, NeedsExactlyOneKnownLocation) {
  // Repeating a text does not change the answer, for a known or an unknown one. Two known but
  // different texts give 0 without an error, as does an empty list. The trailing blank in the last
  // row shows that texts are not trimmed.
  const struct {
    std::vector<std::string> locations;
    int want;                // the value, when there is no error
    const char* want_error;  // or the error's text
  } cases[] = {
      {{"in"}, 36, nullptr},
      {{"eu"}, location::EU, nullptr},
      {{"us-east1", "us-east1"}, location::US_EAST1, nullptr},
      {{"us-east1", "eu"}, 0, nullptr},
      {{}, 0, nullptr},
      {{"mars"}, 0, "invalid intended Cloud location: mars"},
      {{"mars", "mars"}, 0, "invalid intended Cloud location: mars"},
      {{"us_east1 "}, 0, "invalid intended Cloud location: us_east1 "},
  };
  for (const auto& c : cases) {
    const auto got = TranslateToCloudDataResidencyLocation(c.locations);
    if (c.want_error != nullptr) {
      ASSERT_FALSE(got.has_value()) << c.want_error;
      EXPECT_EQ(got.error().message(), c.want_error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want) << (c.locations.empty() ? "" : c.locations[0]);
    }
  }
}

}  // namespace
}  // namespace privacy::locationtranslator
