/*
 * Checks the lookups against the built-in record, a hand-written record, an empty one and one that
 * cannot be parsed. The published record and its source are process-wide, so the fixture loads the
 * built-in record before each test and puts both back afterwards. Lookup results are compared as
 * text, either a bracketed list of signal numbers or the error message. The test of the unreadable
 * record runs the loader in a child process, because a failed load ends the process.
 */
#include "privacy/rolloutsignalmapping/rolloutsignalmapping.h"

#include <csignal>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/log/sink.h"
#include "base/log/stderr_sink.h"
#include "privacy/testing/text_message.h"

namespace privacy::rolloutsignalmapping {
namespace {

using ptoken::PolicyRolloutEnforcementMode;

// The mappings of the process after start-up, and before it again when a test ends.
class RolloutSignalMappingTest : public ::testing::Test {
 protected:
  // Calls the hook directly, so these tests depend neither on Init() nor on the registry running
  // its hooks.
  void SetUp() override { LoadBuiltinMappings(); }
  void TearDown() override {
    // Both calls are needed: restoring the source leaves the loaded record in place, and resetting
    // the record leaves a swapped source for the next SetUp to read.
    SetMappingsSourceForTest(nullptr);
    ResetMappingsForTest();
  }
};

// Sets both fields even when the value is the unspecified one; the table test covers absent fields
// separately with a bare RolloutSignal().
RolloutSignal MakeRolloutSignal(LaunchGroup::Enum group, Mode::Enum mode) {
  RolloutSignal signal;
  signal.set_launch_group(group);
  signal.set_mode(mode);
  return signal;
}

// The modes as numbers, or the error text.
std::string RolloutModesOrError(const base::Result<Modes>& result) {
  // An error carries no added brackets, so a refusal cannot be mistaken for a successful empty
  // list, which prints as "[]".
  if (!result) return result.error().message();
  std::string text = "[";
  // The text is longer than its opening bracket once a number has been added, so spaces fall only
  // between numbers: 14 and 52 give "[14 52]".
  for (const auto mode : *result) text += (text.size() > 1 ? " " : "") + std::to_string(mode);
  return text + "]";
}

TEST_F(RolloutSignalMappingTest, SignalsMapThroughTheTableAndTheBuiltInRecord) {
  // A copy of the wording, since the library's own constant is local to its source file; a change
  // to one has to be made in the other.
  constexpr const char* kNotEnabled = "rollout signal is not enabled for the requested API";
  // The wanted numbers are the enum values of the request signals in ascending order. For example,
  // DMA52_WAVE3 with the early opt-in gives 6, which is DMA52_WAVE3_EARLY_ENFORCEMENT from the
  // table in code, while the pairs come from groups whose launchables map the mode to two
  // different signals.
  const struct {
    LaunchGroup::Enum group;
    Mode::Enum mode;
    int api_kind;
    const char* want;
  } cases[] = {
      // The built-in table decides before the record, which lists mode 3 for code APIs.
      {LaunchGroup::DMA52_WAVE3, Mode::HARD_ENFORCEMENT_OPT_IN, kDdtApis, kNotEnabled},
      {LaunchGroup::DMA52_WAVE3, Mode::HARD_ENFORCEMENT_OPT_IN, kCodeApis, "[8]"},
      {LaunchGroup::DMA52_WAVE3, Mode::HARD_ENFORCEMENT_OPT_IN, kPolicyEnforcementSpecApis, kNotEnabled},
      {LaunchGroup::DMA52_WAVE3, Mode::HARD_ENFORCEMENT_OPT_IN, kAnyApi, "[8]"},
      {LaunchGroup::DMA52_WAVE3, Mode::TESTING_EARLY_OPT_IN, kDdtApis, kNotEnabled},
      {LaunchGroup::DMA52_WAVE3, Mode::TESTING_EARLY_OPT_IN, kAnyApi, "[6]"},
      {LaunchGroup::DMA52_WAVE3, Mode::HARD_ENFORCEMENT_OPT_IN, 4, kNotEnabled},
      // An API kind outside 0 to 3 enables nothing in the record either.
      {LaunchGroup::CSD_WAVE1, Mode::OPT_OUT, 4, kNotEnabled},
      {LaunchGroup::CSD_WAVE1, Mode::OPT_OUT, -1, kNotEnabled},
      {LaunchGroup::PERSONAL_INTELLIGENCE_WAVE1, Mode::DISCOVERY_OPT_IN, kDdtApis, kNotEnabled},
      {LaunchGroup::PERSONAL_INTELLIGENCE_WAVE1, Mode::DISCOVERY_OPT_IN, kAnyApi, "[38]"},
      {LaunchGroup::OPT_IN_PURPOSE_CONSENT_WAVE1, Mode::HARD_ENFORCEMENT_OPT_IN, kDdtApis, kNotEnabled},
      {LaunchGroup::OPT_IN_PURPOSE_CONSENT_WAVE1, Mode::HARD_ENFORCEMENT_OPT_IN, kPolicyEnforcementSpecApis,
       "[14 52]"},
      // A mode that no launchable of the group maps.
      {LaunchGroup::DMA52_WAVE4, Mode::WEAK_OPT_OUT_FILTERING, kAnyApi,
       "no mapping found for mode (not a supported launch group and mode)"},
      {LaunchGroup::LAUNCH_GROUP_UNSPECIFIED, Mode::OPT_OUT, kAnyApi,
       "LAUNCH_GROUP_UNSPECIFIED is special cased (not a supported launch group and mode)"},
      {LaunchGroup::CSD_WAVE1, Mode::MODE_UNSPECIFIED, kAnyApi,
       "mode UNSPECIFIED is not supported (not a supported launch group and mode)"},
      // Both launchables of DMA52_WAVE3 map opt-out to mode 3: one entry.
      {LaunchGroup::DMA52_WAVE3, Mode::OPT_OUT, kDdtApis, "[3]"},
      {LaunchGroup::CSD_WAVE1, Mode::WEAK_OPT_OUT_FILTERING, kCodeApis, "[48 49]"},
      // One opt-out row per built-in launch group.
      {LaunchGroup::OPT_IN_PURPOSE_CONSENT_WAVE1, Mode::OPT_OUT, kDdtApis, "[10 53]"},
      {LaunchGroup::POSI_WAVE1, Mode::OPT_OUT, kDdtApis, "[16]"},
      {LaunchGroup::CSD_WAVE1, Mode::OPT_OUT, kDdtApis, "[23 46]"},
      {LaunchGroup::DMA52_WAVE4, Mode::OPT_OUT, kDdtApis, "[29]"},
      {LaunchGroup::DMA52_BUGFIX_V6_1, Mode::OPT_OUT, kDdtApis, "[34]"},
      {LaunchGroup::PERSONAL_INTELLIGENCE_WAVE1, Mode::OPT_OUT, kDdtApis, "[41]"},
      {LaunchGroup::DMA52_WAVE4_5, Mode::OPT_OUT, kDdtApis, "[59]"},
  };
  const auto mappings = Mappings();
  for (const auto& c : cases) {
    // The group, mode and kind are streamed after the comparison because many rows want the same
    // error text, which alone would not tell which row failed.
    EXPECT_EQ(RolloutModesOrError(GetPolicyRolloutEnforcementModes(MakeRolloutSignal(c.group, c.mode), *mappings, c.api_kind)),
              c.want)
        << LaunchGroup::Enum_Name(c.group) << " " << Mode::Enum_Name(c.mode) << " kind " << c.api_kind;
  }
  // Absent fields read as 0.
  EXPECT_EQ(RolloutModesOrError(GetPolicyRolloutEnforcementModes(RolloutSignal(), *mappings, kAnyApi)),
            "LAUNCH_GROUP_UNSPECIFIED is special cased (not a supported launch group and mode)");
}

TEST_F(RolloutSignalMappingTest, AGroupMissingFromTheMappingsIsUnsupported) {
  // Drops the record that SetUp loaded, so that the group search runs over no mappings at all.
  ResetMappingsForTest();
  EXPECT_EQ(RolloutModesOrError(
                GetPolicyRolloutEnforcementModes(MakeRolloutSignal(LaunchGroup::CSD_WAVE1, Mode::OPT_OUT), *Mappings(), kDdtApis)),
            "rollout signal launch_group: CSD_WAVE1 mode: OPT_OUT is not a supported launch group and mode");
  // The built-in table needs no record.
  EXPECT_EQ(RolloutModesOrError(GetPolicyRolloutEnforcementModes(
                MakeRolloutSignal(LaunchGroup::DMA52_WAVE3, Mode::HARD_ENFORCEMENT_OPT_IN), *Mappings(), kCodeApis)),
            "[8]");
}

TEST_F(RolloutSignalMappingTest, ALaunchedGroupStandsForNoModes) {
  // This record goes straight to the lookup and is never published. CSD_WAVE1 has a row for
  // opt-out but is launched, so the row must not be reached. POSI_WAVE1 holds
  // UNIT_TEST_LAUNCHABLE, so the row for POSI_ENFORCEMENT_V1 must be passed over and the last row
  // answers with DMA52_OPT_OUT, which is 3.
  const auto mappings = testing::MessageFromText<LaunchGroupMappings>(R"pb(
    launch_group_mappings { launch_group: CSD_WAVE1 launchables { policy_id: CSD_DATA_SHARING_V1 } launched {} }
    launch_group_mappings { launch_group: POSI_WAVE1 launchables { launchable: UNIT_TEST_LAUNCHABLE } enabled_apis { ddt_apis: OPT_OUT } }
    request_signal_mappings { launchable { policy_id: CSD_DATA_SHARING_V1 } mode: OPT_OUT request_signal: CSD_WAVE1_OPT_OUT }
    request_signal_mappings { launchable { policy_id: POSI_ENFORCEMENT_V1 } mode: OPT_OUT request_signal: POSI_ENFORCEMENT_OPT_OUT }
    request_signal_mappings { launchable { launchable: UNIT_TEST_LAUNCHABLE } mode: OPT_OUT request_signal: DMA52_OPT_OUT }
  )pb");
  // Stops the test when there is no record, since the lines below dereference it.
  ASSERT_TRUE(mappings);
  // CSD_WAVE1 has no enabled_apis here, so kDdtApis would be refused if the launched state were
  // not looked at first.
  EXPECT_EQ(RolloutModesOrError(
                GetPolicyRolloutEnforcementModes(MakeRolloutSignal(LaunchGroup::CSD_WAVE1, Mode::OPT_OUT), *mappings, kDdtApis)),
            "[]");
  // Launchables match by their member, not only by their policy id.
  EXPECT_EQ(RolloutModesOrError(
                GetPolicyRolloutEnforcementModes(MakeRolloutSignal(LaunchGroup::POSI_WAVE1, Mode::OPT_OUT), *mappings, kDdtApis)),
            "[3]");
}

TEST_F(RolloutSignalMappingTest, TheIndexNamesEachSignalsPoliciesAndMode) {
  const auto entry = LookupRequestSignal(ptoken::CSD_WAVE1_OPT_OUT);
  // An assertion, not an expectation, because the next lines read through the optional.
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->policy_ids, std::vector<PolicyId::Enum>{PolicyId::CSD_DATA_SHARING_V1});
  EXPECT_EQ(entry->mode, Mode::OPT_OUT);
  // Two launchables map opt-out to mode 3.
  const auto shared = LookupRequestSignal(ptoken::DMA52_OPT_OUT);
  ASSERT_TRUE(shared);
  // The ids stand in the order of the record's rows, not sorted, so reordering those rows in the
  // built-in record would fail this comparison.
  EXPECT_EQ(shared->policy_ids,
            (std::vector<PolicyId::Enum>{PolicyId::DMA52_DATA_SHARING_V5, PolicyId::DMA52_DATA_SHARING_V6}));
  // The built-in record has no row with this signal, so the index has no entry for it.
  EXPECT_FALSE(LookupRequestSignal(ptoken::OPT_OUT_ALL_ONGOING_ROLLOUTS));
  // Shows that the index goes away together with the record.
  ResetMappingsForTest();
  EXPECT_FALSE(LookupRequestSignal(ptoken::CSD_WAVE1_OPT_OUT));
}

// The literal contains no zero byte, so the string_view made from it covers both bytes.
std::string_view BrokenMappingsForTest() { return "\x0a\xff"; }

TEST_F(RolloutSignalMappingTest, ABrokenRecordEndsTheProcess) {
  // The good record from SetUp is already loaded at this point; the broken bytes are read only by
  // the explicit load in the child process below.
  SetMappingsSourceForTest(&BrokenMappingsForTest);
  // A death test matches its pattern against the child's standard error, so the statement first
  // sends the log there; without that the fatal message might not be seen. The signal check also
  // requires that the process ends by abort, not by a normal exit.
  EXPECT_EXIT(
      {
        base::log::ReplaceSinksForTest({std::make_shared<base::log::StderrSink>()}, {});
        LoadBuiltinMappings();
      },
      ::testing::KilledBySignal(SIGABRT),
      "F[0-9]{4} [^\n]*\\] Failed to unmarshal launch group mappings: proto: cannot parse invalid wire-format data\n");
}

}  // namespace
}  // namespace privacy::rolloutsignalmapping
