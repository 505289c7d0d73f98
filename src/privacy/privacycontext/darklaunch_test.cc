/*
 * Runs dark-launch defaults end to end: a text configuration and a stored request context go in,
 * and the evaluation text of the outgoing copy comes out. DarkLaunchFixture sets up what the code
 * under test reads process-wide, namely the published configuration, the registry of evaluation
 * ids and the sampler, and takes it down again when it goes out of scope. Because that state is
 * shared, one fixture may live at a time, and it has to outlive every request made under it. The
 * tests compare exact evaluation texts, numbers of sampling decisions, captured log lines and the
 * bytes of the published configuration.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/testutil/log_capture.h"
#include "privacy/configurationregistry/configurationregistry.h"
#include "privacy/privacycontext/darklaunch.h"
#include "privacy/privacycontext/privacycontext.h"
#include "privacy/privacycontextdefaults/holders.h"
#include "privacy/privacycontextdefaults/options.h"
#include "privacy/propagation/propagation.h"
#include "privacy/testing/text_message.h"
#include "privacy/wrapper/options.h"
#include "privacy/wrapper/wrapper.h"

namespace privacy::privacycontext {
namespace {

using privacy::context::ExportedEvaluationConfig;
using privacy::context::PrivacyContextDefaultConfig;
using privacy::testing::MessageFromText;

// Publishes `config`, registers the dark-launch evaluations `registered` and counts the sampler's
// decisions (each `decision`) while it lives.
class DarkLaunchFixture {
 public:
  // Both resets come before Store and the registrations, so that nothing left by an earlier test
  // is mixed in and the new entries are not wiped. The sampler goes in last, when configuration
  // and registry are complete.
  DarkLaunchFixture(const char* config, std::vector<std::int64_t> registered, bool decision = true) {
    privacycontextdefaults::DeclareOptions();
    wrapper::Init();
    privacycontextdefaults::ResetForTest();
    configurationregistry::ResetForTest();
    privacycontextdefaults::DefaultConfigHolder().Store(*MessageFromText<PrivacyContextDefaultConfig>(config));
    for (const std::int64_t id : registered) {
      ExportedEvaluationConfig entry;
      entry.set_evaluation_id(id);
      configurationregistry::RegisterDarklaunchConfiguration(entry);
    }
    // The lambda keeps a raw pointer to this fixture, so it may stay installed only while the
    // fixture lives. It counts calls whatever the decision is; a count of 0 therefore means that
    // no id reached sampling, not that sampling said no.
    restore_sampler_ = internal::SetDarkLaunchSamplerForTest([this, decision] {
      ++samples;
      return decision;
    });
  }
  ~DarkLaunchFixture() {
    // The previous sampler goes back first, because the installed one points into this object; the
    // resets then leave an empty process-wide state for the next fixture.
    restore_sampler_();
    privacycontextdefaults::ResetForTest();
    configurationregistry::ResetForTest();
  }
  // A copy would put the sampler back twice, while the installed lambda went on counting in the
  // original.
  DarkLaunchFixture(const DarkLaunchFixture&) = delete;
  DarkLaunchFixture& operator=(const DarkLaunchFixture&) = delete;

  // The evaluation of the outgoing copy of a request context that holds `stored`.
  std::string EvaluationAfterDefaults(const char* stored) {
    // A fresh holder per call keeps requests apart: two calls on one fixture share the
    // configuration but no stored context.
    const base::ContextPtr ctx = wrapper::WithNewHolder(base::Background());
    const auto pc = MessageFromText<PrivacyContext>(stored);
    wrapper::Put(wrapper::FromContext(ctx).get(), &*pc);
    const PrivacyContextResult result = GetWithDefault(ctx, PrivacyContext::FORWARD_PROPAGATION_REASON);
    EXPECT_TRUE(result.status.ok());
    return result.pc ? result.pc->pc_internal().dark_launch_evaluation().ShortDebugString() : "<none>";
  }

  // Atomic, because request threads may ask the sampler at the same time.
  std::atomic<int> samples{0};

 private:
  std::function<void()> restore_sampler_;
};

// The expected texts list applied evaluations by position in evaluation_ids, not by id. In the
// sorting row [9, 4] arrives with position 0, so 9 is applied; 7 is then added and applied, and
// the sorted list 4, 7, 9 has its applied entries at positions 1 and 2. A position left at 0 after
// sorting would name 4 instead.
TEST(DarkLaunchDefaultsTest, EdgeCases) {
  struct Case {
    const char* name;
    const char* config;
    // Ids open to sampling. An id that arrives in the stored context keeps the decision it came
    // with, whether it is listed here or not.
    std::vector<std::int64_t> registered;
    const char* stored;
    const char* want;
    // Expected number of decisions, which tells apart rows with the same text: "evaluation_ids: 7"
    // results both from an id that arrived unapplied and from one that is not registered, and
    // neither may ask the sampler.
    int samples;
  };
  // The text of a purpose row shows order as well as content: the configuration names
  // PRODUCT_PERSONALIZATION, PROVISION_OF_SERVICE and PRODUCT_PERSONALIZATION again, and the
  // result has PROVISION_OF_SERVICE first and the repeat gone.
  const Case cases[] = {
      {"an id arriving applied is applied again, unsampled and unregistered",
       "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY }",
       {}, "pc_internal { dark_launch_evaluation { evaluation_ids: 7 applied_evaluation_idxs: 0 } }",
       "evaluation_ids: 7 applied_evaluation_idxs: 0 semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY", 0},
      {"an id arriving unapplied stays unapplied",
       "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY }",
       {7}, "pc_internal { dark_launch_evaluation { evaluation_ids: 7 } }", "evaluation_ids: 7", 0},
      {"a new registered id is sampled",
       "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY }",
       {7}, "ddt {}", "evaluation_ids: 7 applied_evaluation_idxs: 0 semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY",
       1},
      {"an unregistered id is not applied",
       "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY }",
       {}, "ddt {}", "evaluation_ids: 7", 0},
      {"a duplicated id gets one decision and is listed once",
       "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY } "
       "dark_launch_defaults { evaluation_id: 7 dma52_cross_use_offered_together: true }",
       {7}, "ddt {}",
       "evaluation_ids: 7 applied_evaluation_idxs: 0 semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY "
       "dma52_cross_use_offered_together: true",
       1},
      {"arriving ids and a new one end sorted with their positions",
       "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 default_product_id: 3 }", {7},
       "pc_internal { dark_launch_evaluation { evaluation_ids: [9, 4] applied_evaluation_idxs: 0 } }",
       "evaluation_ids: 4 evaluation_ids: 7 evaluation_ids: 9 applied_evaluation_idxs: 1 applied_evaluation_idxs: 2 "
       "origin_associated_product_id: 3",
       1},
      {"a cross-use default of false records true",
       "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 dma52_cross_use_offered_together: false }", {7},
       "ddt {}", "evaluation_ids: 7 applied_evaluation_idxs: 0 dma52_cross_use_offered_together: true", 1},
      {"removing the semantic purpose without a previous one clears it",
       "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 remove_semantic_purpose {} }", {7}, "ddt {}",
       "evaluation_ids: 7 applied_evaluation_idxs: 0 clear_semantic_purpose { }", 1},
      {"removing the semantic purpose keeps a previous one",
       "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 remove_semantic_purpose {} }", {7},
       "prequest { semantic_purpose: SEMANTIC_PURPOSE_ORGANIC_PERSONALIZATION }",
       "evaluation_ids: 7 applied_evaluation_idxs: 0 semantic_purpose: SEMANTIC_PURPOSE_ORGANIC_PERSONALIZATION", 1},
      {"without defaults a cleared purpose verdict takes the default purposes",
       "source: FLAG_OVERRIDE processing_purpose: [PRODUCT_PERSONALIZATION, PROVISION_OF_SERVICE, PRODUCT_PERSONALIZATION]",
       {}, "pc_internal { dark_launch_evaluation { clear_processing_purpose {} } }",
       "processing_purpose { processing_purpose: PROVISION_OF_SERVICE processing_purpose: PRODUCT_PERSONALIZATION }", 0},
      {"a purpose default maps its semantic purpose and keeps the earlier purposes",
       "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 processing_purpose_wrapper { processing_purpose: "
       "[PRODUCT_PERSONALIZATION, LIMITED_MANUAL_ACCESS] } }",
       {7}, "prequest { processing_purpose: PROVISION_OF_SERVICE }",
       "evaluation_ids: 7 applied_evaluation_idxs: 0 semantic_purpose: SEMANTIC_PURPOSE_ORGANIC_PERSONALIZATION "
       "processing_purpose { processing_purpose: PROVISION_OF_SERVICE processing_purpose: PRODUCT_PERSONALIZATION "
       "processing_purpose: LIMITED_MANUAL_ACCESS } limited_manual_access: true",
       1},
      {"markers of this process keep the evaluation unchanged",
       "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 default_product_id: 3 }", {7},
       "pc_internal { in_process_metadata: IN_PROCESS_METADATA_DARK_LAUNCH_ORIGIN_ASSOCIATED_PRODUCT_ID_SET }",
       "evaluation_ids: 7 applied_evaluation_idxs: 0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so registrations and the sample count start empty. The checks are
    // EXPECTs, so one failing row does not hide the rest.
    DarkLaunchFixture fixture(c.config, c.registered);
    EXPECT_EQ(fixture.EvaluationAfterDefaults(c.stored), c.want);
    // Read after the evaluation above, which is what runs the sampler.
    EXPECT_EQ(fixture.samples.load(), c.samples);
  }
}

// With a single id the only valid position is 0, so 5 points past the end. It must neither count
// as applied nor survive into the outgoing evaluation; 7 is not registered either, so sampling
// cannot apply it.
TEST(DarkLaunchDefaultsTest, AnInvalidAppliedPositionIsSkippedAndReported) {
  DarkLaunchFixture fixture(
      "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY }",
      {});
  // Has to exist before the call whose log lines are counted.
  base::testutil::LogCapture log;
  EXPECT_EQ(fixture.EvaluationAfterDefaults(
                "pc_internal { dark_launch_evaluation { evaluation_ids: 7 applied_evaluation_idxs: 5 } }"),
            "evaluation_ids: 7");
  std::size_t reported = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("Skipping invalid applied_evaluation_idxs: 5 >= 1 || 5 < 0") != std::string::npos) ++reported;
  }
  EXPECT_EQ(reported, 1u);
}

// A peer's 20,000 applied positions beyond its one id, under three defaults and on three calls:
// one line per call's evaluation, with the count, instead of one per position and default.
TEST(DarkLaunchDefaultsTest, ManyInvalidAppliedPositionsAreReportedOncePerEvaluation) {
  DarkLaunchFixture fixture(
      "source: FLAG_OVERRIDE dark_launch_defaults { evaluation_id: 7 semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY } "
      "dark_launch_defaults { evaluation_id: 8 dma52_cross_use_offered_together: true } "
      "dark_launch_defaults { evaluation_id: 9 default_product_id: 3 }",
      {});
  std::string stored = "pc_internal { dark_launch_evaluation { evaluation_ids: 7 applied_evaluation_idxs: [0";
  // Appends 5 to 20,004, which makes 20,000 positions out of range behind the valid 0. That valid
  // one keeps 7 applied, while 8 and 9 are unregistered and join the ids without a position or a
  // value.
  for (int index = 5; index < 20'005; ++index) stored += ", " + std::to_string(index);
  stored += "] } }";
  base::testutil::LogCapture log;
  // Each call starts from a new request context, so three reports are due; a limit across the
  // whole process would give fewer.
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(fixture.EvaluationAfterDefaults(stored.c_str()),
              "evaluation_ids: 7 evaluation_ids: 8 evaluation_ids: 9 applied_evaluation_idxs: 0 "
              "semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY");
  }
  std::vector<std::string> reports;
  for (const std::string& line : log.lines()) {
    if (line.find("invalid applied_evaluation_idxs") != std::string::npos) reports.push_back(line);
  }
  ASSERT_EQ(reports.size(), 3u);
  for (const std::string& line : reports) {
    // The message names the first bad position, 5, against the id count, 1, and counts the others:
    // 20,000 - 1 = 19,999. The leading bracket and the trailing newline in the pattern make sure
    // that nothing else stands in the message.
    EXPECT_NE(line.find("] Skipping invalid applied_evaluation_idxs: 5 >= 1 || 5 < 0 (and 19999 more)\n"),
              std::string::npos)
        << line;
  }
}

TEST(DarkLaunchDefaultsTest, RequestThreadsLeaveThePublishedConfigurationAsItWas) {
  DarkLaunchFixture fixture(
      "source: FLAG_OVERRIDE processing_purpose: [PRODUCT_PERSONALIZATION, PROVISION_OF_SERVICE] "
      "dark_launch_defaults { evaluation_id: 7 processing_purpose_wrapper { processing_purpose: "
      "[CLOUD_PROCESSING_INFRASTRUCTURE, LIMITED_MANUAL_ACCESS, PRODUCT_PERSONALIZATION, PROVISION_OF_SERVICE] } } "
      "dark_launch_defaults { evaluation_id: 3 remove_processing_purpose {} }",
      {7, 3});
  // Serialized bytes reveal a reordered, merged or shortened list, which a check of single values
  // could miss.
  const std::string before = privacycontextdefaults::DefaultConfig()->SerializeAsString();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread has its own context and message; what the eight share is the configuration, the
    // registry and the sampler. Together they make 8 * 50 = 400 requests.
    threads.emplace_back([] {
      const base::ContextPtr ctx = wrapper::WithNewHolder(base::Background());
      const auto pc = MessageFromText<PrivacyContext>("prequest { processing_purpose: USER_SUPPORT }");
      wrapper::Put(wrapper::FromContext(ctx).get(), &*pc);
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(propagation::GetForRequest(ctx).status.ok());
    });
  }
  // All threads must end before the comparison, and before the fixture's destructor changes the
  // sampler, which requires that no request thread is running.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(privacycontextdefaults::DefaultConfig()->SerializeAsString(), before);
}

}  // namespace
}  // namespace privacy::privacycontext
