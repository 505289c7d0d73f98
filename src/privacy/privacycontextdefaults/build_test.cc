/*
 * Tests the build of the default configuration from end to end, then the product-id check, the
 * accessors and the holder by themselves. An end-to-end test sets environment variables and
 * options, runs PrivacyContextDefaultConfigInitWithError(), and reads the published configuration,
 * the log lines and the init counters. All of these are state of the process, so the fixture
 * starts from a known state and restores it afterwards. Paths that end the process run in the
 * child process of a death test.
 */
#include "privacy/privacycontextdefaults/build.h"

#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log/sink.h"
#include "base/log/stderr_sink.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "cloud/testing/scoped_env.h"
#include "host/deployment/testing/values.h"
#include "privacy/privacycontextdefaults/accessors.h"
#include "privacy/privacycontextdefaults/breakglass.h"
#include "privacy/privacycontextdefaults/holders.h"
#include "privacy/privacycontextdefaults/options.h"
#include "privacy/privacycontextdefaults/testing/fixtures.h"
#include "privacy/rolloutsignalmapping/rolloutsignalmapping.h"
#include "privacy/semanticpurposemap/options.h"
#include "privacy/testing/text_message.h"

namespace privacy::privacycontextdefaults {
namespace {

using cloud::testing::ScopedEnv;
using privacy::context::PrivacyContextDefaultTestConfig;
using fixtures::SourceValue;

// Sets both fields, so GetHostKind() returns this kind and the machine running the test has no
// influence.
PrivacyContextDefaultTestConfig HostKindForTest(host::locality::Host::Kind kind) {
  PrivacyContextDefaultTestConfig config;
  config.set_test_mode(true);
  config.set_host_kind(kind);
  return config;
}

// The lines logged, each as its severity letter and message.
std::vector<std::string> BuildLogLines(const base::testutil::LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.lines()) {
    // The first "] " closes the log prefix. Cutting there removes the parts that change from run
    // to run, while a later "] " inside the message is kept.
    const auto end = line.find("] ");
    lines.push_back(line.substr(0, 1) + " " + (end == std::string::npos ? line : line.substr(end + 2)));
  }
  return lines;
}

std::string CurrentConfigText() { return DefaultConfig()->ShortDebugString(); }

// Every environment variable of the build unset, a host that is not corporate, the mappings of
// a started process; the empty configuration again afterwards.
class DefaultConfigBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeclareOptions();
    semanticpurposemap::Init();
    rolloutsignalmapping::LoadBuiltinMappings();
    // The reset comes before the test configuration is set, as it does in the tests that reset
    // halfway: they have to name the host kind again.
    ResetForTest();
    SetTestConfigForTest(HostKindForTest(host::locality::Host::PROD));
  }
  void TearDown() override {
    ResetForTest();
    // Builds with break-glass entries queue justifications, which are kept apart from the
    // configuration and need their own clearing.
    ClearKestrumQueue();
    rolloutsignalmapping::ResetMappingsForTest();
  }

  host::deployment::testing::ScopedValues values_{fixtures::FixtureDeploymentValues()};
  // Unset here for the whole test; a test that needs a value declares its own ScopedEnv, which
  // goes out of scope before these members do.
  ScopedEnv role_default_{"DATA_PROTECTION_ATTRIBUTES", std::nullopt};
  ScopedEnv tech_labels_{"OSTREL_TECH_LABELS", std::nullopt};
  ScopedEnv portability_{"PRIVACY_CONTEXT_PORTABILITY_FOR_PC_DEFAULTS", std::nullopt};
  // IsCorpTool() is false while this variable has a value, so a value set by the test runner would
  // hide the corporate default.
  ScopedEnv test_tmpdir_{"TEST_TMPDIR", std::nullopt};
  ScopedEnv job_uid_{"OSTREL_JOB_UID", std::nullopt};
};

TEST_F(DefaultConfigBuildTest, NothingConfiguredLeavesEveryAttributeAbsent) {
  base::testutil::LogCapture log;
  // No error comes back even though validation fails, as the missing product id is merely logged
  // and counted.
  ASSERT_FALSE(PrivacyContextDefaultConfigInitWithError());
  EXPECT_EQ(CurrentConfigText(), "");
  EXPECT_FALSE(OriginProductID());
  EXPECT_TRUE(ProcessingPurpose().empty());
  EXPECT_FALSE(SemanticPurpose());
  EXPECT_FALSE(IsMappedLimitedManualAccess());
  EXPECT_FALSE(OstrelRunUID().second);
  EXPECT_EQ(BuildLogLines(log),
            std::vector<std::string>{
                "I PrivacyContext default attribute configuration validation failed: PrivacyContextDefaultConfig has no "
                "origin_product_id.\n"});
  const auto counters = InitCounters();
  ASSERT_EQ(counters.size(), 1u);
  EXPECT_EQ(counters[0].failed_validation, privacy::context::VALIDATION_ERROR_NO_PRODUCT_ID);
}

TEST_F(DefaultConfigBuildTest, AValidationFailureEndsTheProcessWhenAskedTo) {
  base::testutil::ScopedFlag die("ddt_defaults_die_on_validation_errors", "true");
  // The statement runs in a child process, so its abort and its replaced log sinks do not touch
  // this one. The stderr sink is needed because the expected text is matched against the child's
  // stderr.
  EXPECT_EXIT(
      {
        base::log::ReplaceSinksForTest({std::make_shared<base::log::StderrSink>()}, {});
        (void)PrivacyContextDefaultConfigInitWithError();
      },
      ::testing::KilledBySignal(SIGABRT), "\\] PrivacyContextDefaultConfig has no origin_product_id\\.\n");
}

TEST_F(DefaultConfigBuildTest, ACorporateHostGetsTheCorporateToolDefault) {
  SetTestConfigForTest(HostKindForTest(host::locality::Host::CORP));
  base::testutil::LogCapture log;
  ASSERT_FALSE(PrivacyContextDefaultConfigInitWithError());
  // The built-in default supplies the id and the purpose, and the mapping step, which runs later,
  // sees that purpose and sets mapped_lma. No source is recorded for the purpose.
  EXPECT_EQ(CurrentConfigText(),
            ::privacy::testing::CanonicalText<PrivacyContextDefaultConfig>(
                "source: INTRINSIC origin_product_id: 101794855 origin_product_id_source: INTRINSIC "
                "processing_purpose: LIMITED_MANUAL_ACCESS mapped_lma: true"));
  EXPECT_EQ(OriginProductID(), 101794855);
  EXPECT_EQ(IsMappedLimitedManualAccess(), true);
  // The id 101794855 is valid, so there is no validation failure to log.
  EXPECT_TRUE(BuildLogLines(log).empty());

  // In a test run a corporate host is none.
  ResetForTest();
  // The reset dropped the corporate host kind, so it has to be set again; otherwise the check
  // below would pass for the wrong reason.
  SetTestConfigForTest(HostKindForTest(host::locality::Host::CORP));
  ScopedEnv in_test("TEST_TMPDIR", "/tmp/t");
  ASSERT_FALSE(PrivacyContextDefaultConfigInitWithError());
  EXPECT_FALSE(DefaultConfig()->has_source());
}

TEST_F(DefaultConfigBuildTest, SwitchedOffNothingIsRead) {
  base::testutil::ScopedFlag off("ddt_enable_default_configuration", "false");
  // A corporate host and two garbage values would each leave a trace if the build went on; the
  // portable context would even end the process.
  SetTestConfigForTest(HostKindForTest(host::locality::Host::CORP));
  ScopedEnv bad("DATA_PROTECTION_ATTRIBUTES", "garbage");
  ScopedEnv bad_portability("PRIVACY_CONTEXT_PORTABILITY_FOR_PC_DEFAULTS", "garbage");
  base::testutil::LogCapture log;
  ASSERT_FALSE(PrivacyContextDefaultConfigInitWithError());
  EXPECT_EQ(CurrentConfigText(), "");
  EXPECT_TRUE(BuildLogLines(log).empty());
  EXPECT_TRUE(InitCounters().empty());
}

TEST_F(DefaultConfigBuildTest, TheOptionOverridesTheRoleDefault) {
  ScopedEnv role_default("DATA_PROTECTION_ATTRIBUTES", SourceValue("role_default"));
  // Both sources are applied, the option last, so what the option leaves out should still come
  // from the role default.
  base::testutil::ScopedFlag option("ddt_default_configuration", SourceValue("option_override"));
  ASSERT_FALSE(PrivacyContextDefaultConfigInitWithError());
  const auto config = DefaultConfig();
  EXPECT_EQ(config->source(), PrivacyContextDefaultConfig::FLAG_OVERRIDE);
  // The value is 2^26, the smallest valid product id.
  EXPECT_EQ(config->origin_product_id(), 67108864);
  EXPECT_EQ(config->origin_product_id_source(), PrivacyContextDefaultConfig::FLAG_OVERRIDE);
  EXPECT_EQ(ProcessingPurpose(), (std::vector<int>{3, 5}));
  // Sources are kept per attribute: the id comes from the option while the purposes still carry
  // the role default's source.
  EXPECT_EQ(config->processing_purpose_source(), PrivacyContextDefaultConfig::ENV_ROLE_DEFAULT);
  EXPECT_EQ(SemanticPurpose(), ptoken::SEMANTIC_PURPOSE_SYSTEM_MAINTENANCE);
  // The semantic purpose was given outright, so none is derived from the processing purposes.
  EXPECT_FALSE(config->has_mapped_semantic_purpose());
  ASSERT_EQ(PolicyBreakglass().size(), 1u);
  EXPECT_EQ(GetJustifications().size(), 1u);
  // The role default opts out of the consent group's filtering, and its purposes include
  // personalisation.
  EXPECT_EQ(RequestPolicyRolloutEnforcementMode(), (std::vector<int>{11, 54}));
  // The opt-outs are added by the build itself after the sources, hence INTRINSIC and not the role
  // default.
  EXPECT_EQ(config->request_policy_rollout_enforcement_mode_source(), PrivacyContextDefaultConfig::INTRINSIC);
}

TEST_F(DefaultConfigBuildTest, AnUnreadableOptionEndsTheProcess) {
  {
    // The inner block ends the garbage option's scope before the next option value is set.
    base::testutil::ScopedFlag option("ddt_default_configuration", "garbage");
    const base::Error err = PrivacyContextDefaultConfigInitWithError();
    EXPECT_NE(err.message().find("Invalid value from flag: garbage Error: failed to parse DataProtectionAttributes"),
              std::string::npos)
        << err.message();
    // The failed build was not published, so the configuration is still the empty one.
    EXPECT_FALSE(DefaultConfig()->has_source());
    // The start-up hook turns the same error into an ordinary exit with status 1, not the abort
    // that a fatal log line causes.
    EXPECT_EXIT(
        {
          base::log::ReplaceSinksForTest({std::make_shared<base::log::StderrSink>()}, {});
          PrivacyContextDefaultConfigInit();
        },
        ::testing::ExitedWithCode(1), "\\] Could not initialize PrivacyContext defaults: .*Invalid value from flag: ");
  }
  // This text parses, so the failure comes from the check of the reasons: issue_id 0 is below the
  // limit of 1.
  base::testutil::ScopedFlag reasons("ddt_default_configuration",
                                     "policies_breakglass { policy: DMA52 reasons { issue_id: 0 } }");
  const base::Error err = PrivacyContextDefaultConfigInitWithError();
  EXPECT_NE(err.message().find("Error: Invalid breakglass reasons (see " +
                               host::deployment::Get().privacy_defaults_document + "), error: value 0 < lower limit 1"),
            std::string::npos)
      << err.message();
}

TEST_F(DefaultConfigBuildTest, TheManualAccessCorrectionRemovesTheLonePurpose) {
  SetTestConfigForTest(HostKindForTest(host::locality::Host::CORP));
  // This value has to name the manual-access product and limited manual access as its one purpose,
  // or the correction would not apply.
  ScopedEnv role_default("DATA_PROTECTION_ATTRIBUTES", SourceValue("manual_access_role_default"));
  {
    // The option changes the product id but gives no purpose, so the role default's purpose is
    // left attached to a foreign product.
    base::testutil::ScopedFlag option("ddt_default_configuration", "default_product_id: 67108864");
    ASSERT_FALSE(PrivacyContextDefaultConfigInitWithError());
    // Neither a purpose nor a processing_purpose_source is left: with both lists empty the source
    // is cleared as well.
    EXPECT_EQ(CurrentConfigText(), ::privacy::testing::CanonicalText<PrivacyContextDefaultConfig>(
                                       "source: FLAG_OVERRIDE origin_product_id: 67108864 "
                                       "origin_product_id_source: FLAG_OVERRIDE"));
  }
  // The role default's own product id keeps it.
  ResetForTest();
  SetTestConfigForTest(HostKindForTest(host::locality::Host::CORP));
  // Without the option the id is still the role default's own, so the first half of the
  // correction's condition holds but the purpose stays.
  ASSERT_FALSE(PrivacyContextDefaultConfigInitWithError());
  EXPECT_EQ(ProcessingPurpose(), std::vector<int>{14});
  EXPECT_EQ(IsMappedLimitedManualAccess(), true);
}

TEST_F(DefaultConfigBuildTest, UnreadableEnvironmentValuesAreLoggedAndCounted) {
  ScopedEnv role_default("DATA_PROTECTION_ATTRIBUTES", "garbage");
  ScopedEnv labels("OSTREL_TECH_LABELS", "also garbage");
  base::testutil::LogCapture log;
  ASSERT_FALSE(PrivacyContextDefaultConfigInitWithError());
  const auto lines = BuildLogLines(log);
  // At least two, because the missing product id adds a validation line and a counter after the
  // two parse failures.
  ASSERT_GE(lines.size(), 2u);
  // The role default's line comes first, which also pins the order in which the sources are read.
  EXPECT_EQ(lines[0],
            "E Invalid value from environment variable: DATA_PROTECTION_ATTRIBUTES. Value: garbage, Error: failed to parse "
            "DataProtectionAttributes\n");
  // Checks the start of the line alone and leaves the parser's own wording open.
  EXPECT_EQ(lines[1].rfind("E Invalid value from environment variable: OSTREL_TECH_LABELS. Value: also garbage. Error: ", 0),
            0u)
      << lines[1];
  const auto counters = InitCounters();
  ASSERT_GE(counters.size(), 2u);
  // An unreadable value is counted under the source it was meant for, not as a failed validation.
  EXPECT_EQ(counters[0].failed_parse_source, PrivacyContextDefaultConfig::ENV_ROLE_DEFAULT);
  EXPECT_EQ(counters[1].failed_parse_source, PrivacyContextDefaultConfig::ENV_JOB_DEFAULT);
}

TEST_F(DefaultConfigBuildTest, TheJobsAnnotationsAndPortableContextApply) {
  ScopedEnv labels("OSTREL_TECH_LABELS", SourceValue("tech_labels"));
  ASSERT_FALSE(PrivacyContextDefaultConfigInitWithError());
  // This is the largest id that IsValidProductID() accepts, so it passes validation.
  EXPECT_EQ(OriginProductID(), 1207959551);
  EXPECT_EQ(DefaultConfig()->source(), PrivacyContextDefaultConfig::ENV_JOB_DEFAULT);
  EXPECT_EQ(ProcessingPurpose(), std::vector<int>{12});
  EXPECT_EQ(OriginLogicalCloudLocation(), data_residency::mapping::cloud::US_EAST1);
  EXPECT_EQ(Dma52ProcessingType(), ptoken::PROCESSING_TYPE_ML_INFERENCE);
  EXPECT_EQ(SemanticPurpose(), ptoken::SEMANTIC_PURPOSE_FRAUD_ABUSE_SECURITY_DETECTION_AND_PREVENTION);

  // The portable context comes later and takes precedence.
  ResetForTest();
  SetTestConfigForTest(HostKindForTest(host::locality::Host::PROD));
  // The annotations are still set, so both sources apply in this build and the portable context
  // has to override the product id and the purpose.
  ScopedEnv portability("PRIVACY_CONTEXT_PORTABILITY_FOR_PC_DEFAULTS", SourceValue("portability"));
  ASSERT_FALSE(PrivacyContextDefaultConfigInitWithError());
  EXPECT_EQ(OriginProductID(), 67108865);
  EXPECT_EQ(DefaultConfig()->source(), PrivacyContextDefaultConfig::ENV_PRIVACY_CONTEXT_PORTABILITY);
  EXPECT_EQ(ProcessingPurpose(), std::vector<int>{1});
  EXPECT_EQ(RequestPolicyGlobalRampup(), std::vector<int>{1});
  EXPECT_EQ(RequestPolicyRolloutEnforcementMode(), std::vector<int>{2});
  EXPECT_EQ(RequestPolicyEnforcement(), std::vector<int>{1});
}

TEST_F(DefaultConfigBuildTest, AnUnreadablePortableContextEndsTheProcess) {
  ScopedEnv portability("PRIVACY_CONTEXT_PORTABILITY_FOR_PC_DEFAULTS", "@@@@");
  // No option asks for this abort: an unreadable portable context is fatal by itself. Two lines
  // are expected, the parser's own and then the one from the build.
  EXPECT_EXIT(
      {
        base::log::ReplaceSinksForTest({std::make_shared<base::log::StderrSink>()}, {});
        (void)PrivacyContextDefaultConfigInitWithError();
      },
      ::testing::KilledBySignal(SIGABRT),
      "\\] Can not decode environment variable: PRIVACY_CONTEXT_PORTABILITY_FOR_PC_DEFAULTS\\. Value: @@@@\\. Error: "
      "[^\n]*\n.*\\] Invalid value from environment variable: PRIVACY_CONTEXT_PORTABILITY_FOR_PC_DEFAULTS\\. Value: "
      "@@@@\\. Error: ");
}

TEST(IsValidProductID, HasTheMarkerBitsAndStaysInRange) {
  // The false cases cover each condition: 67108863 is one below 2^26 and reads 0000 in the marker
  // bits, 1227438072 is one above the upper bound, and 0 and -1 are below the lower one.
  const struct {
    std::int64_t id;
    bool valid;
  } cases[] = {
      {67108864, true},     // 2^26
      {101794855, true},
      {1207959551, true},   // 0x47FFFFFF, the largest
      {1207959552, false},  // 0x48000000: bits 26 to 29 read 0010
      {1227438072, false},
      {134217728, false},   // 2^27
      {67108863, false},
      {0, false},
      {-1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidProductID(c.id), c.valid) << c.id;

  PrivacyContextDefaultConfig config;
  // Within the upper bound, but bits 26 to 29 read 0010, so the id is present and still invalid.
  config.set_origin_product_id(134217728);
  EXPECT_EQ(ValidateDefaultConfig(config), "PrivacyContextDefaultConfig has invalid origin_product_id: 134217728\n");
  config.set_origin_product_id(67108864);
  EXPECT_EQ(ValidateDefaultConfig(config), "");
  // The failed validation above added an init counter, and this test has no fixture to reset it.
  ResetForTest();
}

TEST(DefaultConfigAccessors, ReadOnlyAnActiveConfigurationWhereTheyMust) {
  // No source is given here, and that is what makes the configuration inactive: its attributes are
  // set but most accessors must not show them.
  const char* const kAttributes =
      "origin_product_id: 67108864 processing_purpose: [1, 5] ads_processing_purpose: [DATA_USAGE_2] "
      "dma52_cross_use_offered_together: true dma52_processing_type: PROCESSING_TYPE_COPY source_pipeline_hokl_hash: 7 "
      "origin_logical_cloud_location: EU ostrel_run_uid: 12 policies_breakglass { policy: DMA52 } "
      "tobrix_privacy_enhanced_player_type: TOBRIX_PRIVACY_ENHANCED_PLAYER_TYPE_2 mapped_lma: false "
      "mapped_semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY";
  DefaultConfigHolder().Store(*::privacy::testing::MessageFromText<PrivacyContextDefaultConfig>(kAttributes));
  EXPECT_FALSE(OriginProductID());
  EXPECT_TRUE(ProcessingPurpose().empty());
  EXPECT_FALSE(Dma52CrossUseOfferedTogether());
  EXPECT_EQ(OriginLogicalCloudLocation(), data_residency::mapping::cloud::CLOUD_DATA_RESIDENCY_LOCATION_UNSPECIFIED);
  EXPECT_TRUE(PolicyBreakglass().empty());
  EXPECT_FALSE(OstrelRunUID().second);
  // These need no active configuration.
  EXPECT_EQ(TobrixPrivacyEnhancedPlayerType(), ptoken::TOBRIX_PRIVACY_ENHANCED_PLAYER_TYPE_2);
  EXPECT_EQ(IsMappedLimitedManualAccess(), false);
  EXPECT_EQ(SemanticPurpose(), ptoken::SEMANTIC_PURPOSE_SERVICE_DELIVERY);

  // The same attributes with a source added, so any change in the results below comes from the
  // source alone.
  DefaultConfigHolder().Store(*::privacy::testing::MessageFromText<PrivacyContextDefaultConfig>(
      (std::string(kAttributes) + " source: INTRINSIC").c_str()));
  EXPECT_EQ(OriginProductID(), 67108864);
  EXPECT_EQ(ProcessingPurpose(), (std::vector<int>{1, 5}));
  EXPECT_EQ(AdsProcessingPurpose(), std::vector<int>{2});
  EXPECT_TRUE(Dma52CrossUseOfferedTogether());
  EXPECT_EQ(Dma52ProcessingType(), ptoken::PROCESSING_TYPE_COPY);
  EXPECT_EQ(SourcePipelineHoklHash(), 7u);
  EXPECT_EQ(OriginLogicalCloudLocation(), data_residency::mapping::cloud::EU);
  ASSERT_EQ(PolicyBreakglass().size(), 1u);
  // The second member says whether the id may be used; it was false for the same id while the
  // source was missing.
  EXPECT_EQ(OstrelRunUID(), std::make_pair(std::int64_t{12}, true));
  ResetForTest();
}

TEST(DefaultConfigHolder, ReadersSeeOnePublicationAtATime) {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // The id and the source are read from one snapshot; calling DefaultConfig() twice could
        // mix two publications and report a tear that is none.
        const auto config = DefaultConfig();
        // Every publication pairs an even id with the role default and an odd one with the
        // option.
        if (!config->has_origin_product_id()) continue;
        const auto want = config->origin_product_id() % 2 == 0 ? PrivacyContextDefaultConfig::ENV_ROLE_DEFAULT
                                                               : PrivacyContextDefaultConfig::FLAG_OVERRIDE;
        if (config->origin_product_id_source() != want) torn.fetch_add(1);
      }
    });
  }
  for (int id = 1; id <= 500; ++id) {
    const auto status = DefaultConfigHolder().Update([id](PrivacyContextDefaultConfig& config) {
      // Id and source are set in two steps, so a reader that saw the working copy could catch a
      // new id with the old source.
      config.set_origin_product_id(id);
      config.set_origin_product_id_source(id % 2 == 0 ? PrivacyContextDefaultConfig::ENV_ROLE_DEFAULT
                                                      : PrivacyContextDefaultConfig::FLAG_OVERRIDE);
      return base::status::Status();
    });
    ASSERT_TRUE(status.ok());
  }
  // A failing update publishes nothing.
  const auto failed = DefaultConfigHolder().Update([](PrivacyContextDefaultConfig& config) {
    // If this were published, the odd id 1 would stand beside the role default left by id 500. The
    // readers, still running, could count it as torn, and the last id would no longer be 500.
    config.set_origin_product_id(1);
    return base::status::Status(nullptr, 3, "no");
  });
  // The readers loop until this is set, so it must come before the joins, which in turn must come
  // before torn is read.
  done.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed.code(), 3);
  EXPECT_EQ(DefaultConfig()->origin_product_id(), 500);
  ResetForTest();
}

}  // namespace
}  // namespace privacy::privacycontextdefaults
