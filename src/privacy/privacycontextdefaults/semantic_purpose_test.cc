/*
 * Runs the mapping on configurations written in text form and compares what it leaves behind,
 * printed, with an expected text. A table covers the mapped purpose, the two flags, the bits that
 * suppress them and the choice between the two purpose lists; a second test covers the option
 * being off. Both tests call semanticpurposemap::Init() before they map.
 */
#include "privacy/privacycontextdefaults/semantic_purpose.h"

#include <gtest/gtest.h>

#include "base/testutil/scoped_flag.h"
#include "privacy/semanticpurposemap/options.h"
#include "privacy/testing/text_message.h"

namespace privacy::privacycontextdefaults {
namespace {

using privacy::context::PrivacyContextDefaultConfig;

TEST(MapPPv1ToPPv2, MapsThePurposesOfTheConfiguration) {
  semanticpurposemap::Init();
  // The doubled backslashes leave the octal escapes to the text-format parser. With bits counted
  // from the lowest of the first byte, \040 in the third byte is 0x20, bit 16 + 5 = 21, and \020
  // is 0x10, bit 16 + 4 = 20.
  const struct {
    const char* config;
    const char* want;
  } cases[] = {
      {"processing_purpose: LIMITED_MANUAL_ACCESS", "processing_purpose: LIMITED_MANUAL_ACCESS mapped_lma: true"},
      // Bit 21 true says it already; false or absent does not.
      {"processing_purpose: LIMITED_MANUAL_ACCESS bitfield_set: '\\000\\000\\040' bitfield_value: '\\000\\000\\040'",
       "processing_purpose: LIMITED_MANUAL_ACCESS bitfield_set: '\\000\\000\\040' bitfield_value: '\\000\\000\\040'"},
      {"processing_purpose: LIMITED_MANUAL_ACCESS bitfield_set: '\\000\\000\\040' bitfield_value: '\\000\\000\\000'",
       "processing_purpose: LIMITED_MANUAL_ACCESS bitfield_set: '\\000\\000\\040' bitfield_value: '\\000\\000\\000' "
       "mapped_lma: true"},
      {"processing_purpose: [CLOUD_PROCESSING_INFRASTRUCTURE, USER_SUPPORT]",
       "processing_purpose: [USER_SUPPORT, CLOUD_PROCESSING_INFRASTRUCTURE] mapped_semantic_purpose: SEMANTIC_PURPOSE_USER_SUPPORT "
       "mapped_hwnx_infra: true"},
      {"processing_purpose: CLOUD_PROCESSING_INFRASTRUCTURE bitfield_set: '\\000\\000\\020' bitfield_value: '\\000\\000\\020'",
       "processing_purpose: CLOUD_PROCESSING_INFRASTRUCTURE bitfield_set: '\\000\\000\\020' bitfield_value: '\\000\\000\\020'"},
      // A semantic purpose of its own is not overridden.
      {"processing_purpose: PRODUCT_PERSONALIZATION semantic_purpose: SEMANTIC_PURPOSE_USER_SUPPORT",
       "processing_purpose: PRODUCT_PERSONALIZATION semantic_purpose: SEMANTIC_PURPOSE_USER_SUPPORT"},
      // Approved purposes decide, and keep their order.
      {"processing_purpose: USER_SUPPORT approved_processing_purposes { processing_purpose: TRUST_SAFETY } "
       "approved_processing_purposes { processing_purpose: PRODUCT_PERSONALIZATION }",
       "processing_purpose: USER_SUPPORT approved_processing_purposes { processing_purpose: TRUST_SAFETY } "
       "approved_processing_purposes { processing_purpose: PRODUCT_PERSONALIZATION } "
       "mapped_semantic_purpose: SEMANTIC_PURPOSE_ORGANIC_PERSONALIZATION"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Parsed afresh for each row because the mapping edits its argument in place.
    auto config = *testing::MessageFromText<PrivacyContextDefaultConfig>(c.config);
    MapPPv1ToPPv2(config);
    EXPECT_EQ(config.ShortDebugString(), testing::CanonicalText<PrivacyContextDefaultConfig>(c.want)) << c.config;
  }
}

TEST(MapPPv1ToPPv2, TheOptionTurnsTheMappingOff) {
  semanticpurposemap::Init();
  // Must come before the mapping call, which loads the option each time it runs.
  base::testutil::ScopedFlag off("map_processing_purpose_to_semantic_purpose", "false");
  // The table above shows that LIMITED_MANUAL_ACCESS alone sets mapped_lma, so an unchanged
  // configuration proves that the mapping was skipped, not that it had nothing to map.
  auto config = *testing::MessageFromText<PrivacyContextDefaultConfig>("processing_purpose: [LIMITED_MANUAL_ACCESS, PROVISION_OF_SERVICE]");
  MapPPv1ToPPv2(config);
  EXPECT_EQ(config.ShortDebugString(),
            testing::CanonicalText<PrivacyContextDefaultConfig>("processing_purpose: [LIMITED_MANUAL_ACCESS, PROVISION_OF_SERVICE]"));
}

}  // namespace
}  // namespace privacy::privacycontextdefaults
