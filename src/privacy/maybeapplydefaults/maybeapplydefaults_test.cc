/*
 * Tests the recorded state and the default bitfield merge on contexts written as text. The merge
 * reads a process-wide default configuration, so each merge test publishes its own through a
 * scoped object and then follows the order real callers need: context, state, merge. Expected
 * bitfields are compared as raw bytes or as their printed, escaped form.
 */
#include <gtest/gtest.h>

#include <string>

#include "privacy/bitfieldprivacycontextdefaultconfig/bitfieldprivacycontextdefaultconfig.h"
#include "privacy/maybeapplydefaults/maybeapplydefaults.h"
#include "privacy/privacycontextdefaults/holders.h"
#include "privacy/testing/text_message.h"
#include "privacy/testing/traced_request.h"

namespace privacy::maybeapplydefaults {
namespace {

using privacy::context::PrivacyContextDefaultConfig;
using privacy::testing::MessageFromText;

// Publishes a default configuration whose bitfield holds `bits` (index, value) while it lives.
class ScopedDefaultBitfield {
 public:
  // Replaces the whole process-wide configuration, so nothing but the listed bits is set in it.
  explicit ScopedDefaultBitfield(std::initializer_list<std::pair<int, bool>> bits) {
    PrivacyContextDefaultConfig config;
    for (const auto& [bit, value] : bits) bitfieldprivacycontextdefaultconfig::SetBitfieldValue(config, bit, value);
    privacycontextdefaults::DefaultConfigHolder().Store(std::move(config));
  }
  // Resets the process-wide value, so that one case's defaults do not reach the next.
  ~ScopedDefaultBitfield() { privacycontextdefaults::ResetForTest(); }
};

TEST(OutgoingStateTest, RecordsTheContextBeforeDefaultsAndTheMarkersOfThisProcess) {
  EXPECT_EQ(NewOutgoingPrivacyContextState(nullptr).PC, nullptr);
  // The origin id is given explicitly as 0, so that the state must tell a present zero from a
  // missing id. The purposes are out of order to show that their order is kept.
  auto pc = MessageFromText<PrivacyContext>(R"(
    prequest { processing_purpose: [3, 1] semantic_purpose: 7 origin_associated_product_id: 0
               dma52_cross_use_offered_together: true }
    pc_internal { in_process_metadata: [1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 18] })");
  const OutgoingPrivacyContextState state = NewOutgoingPrivacyContextState(&*pc);
  EXPECT_EQ(state.PC, &*pc);
  EXPECT_EQ(state.PreviousProcessingPurposes, (std::vector<int>{3, 1}));
  EXPECT_EQ(state.PreviousSemanticPurpose, 7);
  EXPECT_TRUE(state.HadProdOriginAssociatedProductID);
  EXPECT_EQ(state.PreviousProdOriginAssociatedProductID, 0);
  EXPECT_TRUE(state.OutgoingProdDma52CrossUseOfferedTogether);
  for (bool flag : {state.SemanticPurposeWasSet, state.DarkLaunchSemanticPurposeWasSet, state.LmaWasSet,
                    state.HwnxInfraWasSet, state.DarkLaunchDma52CrossUseOfferedTogetherWasSet,
                    state.DarkLaunchProcessingPurposeWasSet, state.DarkLaunchOriginAssociatedProductIDWasSet,
                    state.DarkLaunchProcessingPurposeCleared}) {
    EXPECT_TRUE(flag);
  }
  // No marker feeds these two, so they stay false even with this long marker list.
  EXPECT_FALSE(state.DarkLaunchLimitedManualAccessWasSet);
  EXPECT_FALSE(state.DarkLaunchCloudProcessingInfrastructureWasSet);
  // Bits 12, 20, 21, 23 and 26.
  EXPECT_EQ(state.BitfieldWasSet, std::string("\x00\x10\xb0\x04", 4));

  // The state keeps its own copy of the purposes.
  pc->mutable_prequest()->clear_processing_purpose();
  EXPECT_EQ(state.PreviousProcessingPurposes.size(), 2u);
  // A context with neither a request part nor internal markers leaves the defaults of the state in
  // place.
  auto bare_pc = MessageFromText<PrivacyContext>("ddt {}");
  const OutgoingPrivacyContextState bare = NewOutgoingPrivacyContextState(&*bare_pc);
  EXPECT_FALSE(bare.HadProdOriginAssociatedProductID);
  EXPECT_TRUE(bare.BitfieldWasSet.empty());
}

TEST(DefaultBitfieldTest, MergesOnlyWhatNeitherThisProcessNorTheCallerSet) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<int, bool>> defaults;
    const char* pc;
    bool merged;
    const char* want_prequest;  // the request part afterwards
  };
  // The escapes are octal: \020 in byte 1 is bit 12, \040 in byte 2 is bit 21 and \004 in byte 3
  // is bit 26. In the third case the request holds both bits as false. Bit 26 is the request-level
  // one and stays false, while bit 21 takes the default true; its byte 0x20 prints as a blank.
  const Case cases[] = {
      {"a default bit reaches a context without bitfields", {{12, true}}, "ddt {}", true,
       R"(bitfield_value: "\000\020" bitfield_set: "\000\020")"},
      {"a bit this process changed is left out", {{12, true}}, "pc_internal { in_process_metadata: 13 }", false, ""},
      {"a present request-level bit is left out, another bit is not", {{21, true}, {26, true}},
       R"(prequest { bitfield_set: "\000\000\040\004" bitfield_value: "\000\000\000\000" })", true,
       R"(bitfield_value: "\000\000 \000" bitfield_set: "\000\000 \004")"},
      {"an empty default bitfield", {}, R"(prequest { bitfield_set: "\001" bitfield_value: "\001" })", false,
       R"(bitfield_value: "\001" bitfield_set: "\001")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stay alive until the merge below has read the configuration.
    ScopedDefaultBitfield defaults(c.defaults);
    auto pc = MessageFromText<PrivacyContext>(c.pc);
    const OutgoingPrivacyContextState state = NewOutgoingPrivacyContextState(&*pc);
    EXPECT_EQ(MaybeApplyDefaultBitfield(base::Background(), &*pc, state), c.merged);
    // An absent request part prints as an empty text, which is how the second case shows that
    // nothing was written.
    EXPECT_EQ(pc->prequest().ShortDebugString(), c.want_prequest);
  }
}

// Follows a merge through to the finished trace record: bit 12 must leave exactly one delta, with
// its value and index.
TEST(DefaultBitfieldTest, AMergedAdsBitIsTracedOnASampledSpan) {
  ScopedDefaultBitfield defaults({{12, true}});
  privacy::testing::TracedRequest request(/*with_holder=*/false);
  PrivacyContext pc;
  EXPECT_TRUE(MaybeApplyDefaultBitfield(request.ctx(), &pc, NewOutgoingPrivacyContextState(&pc)));
  const std::string record = request.FinishAndDecode();
  EXPECT_TRUE(record.find("channel_id: 31\n") != std::string::npos) << record;
  const std::vector<std::string> deltas = privacy::testing::ExtensionsIn(record, "PrivacyContextDeltaTraceInfo");
  ASSERT_EQ(deltas.size(), 1u) << record;
  EXPECT_EQ(deltas[0], "language: LANGUAGE_HALVANE\naction: DEFAULT_BITFIELD_VALUE\nbitfield_value: true\n"
                       "bitfield_value_index: 12\n");
}

}  // namespace
}  // namespace privacy::maybeapplydefaults
