/*
 * Runs the merges against real holders and reads the outcome back through Get. Tables cover the
 * evaluation results and the backward propagation, where absence, zero and false each have their
 * own outcome; a seeded loop checks that the choice between two failure policies is even. One
 * longer test takes a single holder through the remaining merges in turn, so its later steps build
 * on what earlier ones stored. The last test runs writers and a reader together to show that no
 * reader sees a merge half done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/rand/rand.h"
#include "base/testutil/scoped_flag.h"
#include "privacy/testing/text_message.h"
#include "privacy/wrapper/options.h"
#include "privacy/wrapper/wrapper.h"

namespace privacy::wrapper {
namespace {

using privacy::testing::CanonicalText;
using privacy::testing::MessageFromText;

std::string StoredText(const PrivacyContextWrapper& holder) {
  auto pc = Get(&holder, PrivacyContext::SUT_DEBUG_REASON);
  return pc ? pc->ShortDebugString() : "<none>";
}

TEST(MergePolicyEvaluationResultsTest, Rules) {
  Init();
  struct Case {
    const char* name;
    const char* stored;    // results stored before; nullptr: no context
    const char* incoming;  // nullptr: none
    bool ptrace;
    const char* want;  // stored results after
  };
  // Presence is part of what the rows check: an incoming 0 leaves a present 0 where there was no
  // counter. The redacted count stays at the stored 1, not 1 + 4 = 5. No row has a failure policy
  // on both sides, since that outcome is random and is left to the next test.
  const Case cases[] = {
      {"counters are summed", "policy_can_store_allowed_count: 5 aom_policy_can_return_denied_count: 1",
       "policy_can_store_allowed_count: 3 aom_policy_can_return_denied_count: 2", true,
       "policy_can_store_allowed_count: 8 aom_policy_can_return_denied_count: 3"},
      {"an absent counter plus 0 is a present 0", "", "policy_can_return_denied_count: 0", true,
       "policy_can_return_denied_count: 0"},
      {"redacted counts are not merged", "aom_policy_can_return_redacted_count: 1",
       "policy_can_return_redacted_count: 4 aom_policy_can_return_redacted_count: 4", true,
       "aom_policy_can_return_redacted_count: 1"},
      {"a true signal sticks", "", "targeted_skiro_sampling_signal: true", true, "targeted_skiro_sampling_signal: true"},
      {"a false signal never clears", "targeted_skiro_sampling_signal: true", "targeted_skiro_sampling_signal: false",
       true, "targeted_skiro_sampling_signal: true"},
      {"a true signal is ignored with the option off", "", "targeted_skiro_sampling_signal: true", false, ""},
      {"an absent failure policy takes the incoming one", "", "failure_policy_id: 4", true, "failure_policy_id: 4"},
      {"no incoming results create empty ones", nullptr, nullptr, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::testutil::ScopedFlag ptrace("ddt_go_ptrace_propagation", c.ptrace ? "true" : "false");
    PrivacyContextWrapper holder;
    // Only a null `stored` leaves the holder without a context; an empty string stores a context
    // with present, empty results.
    if (c.stored != nullptr) {
      PrivacyContext pc;
      *pc.mutable_policy_evaluation_results() = *MessageFromText<PolicyEvaluationResults>(c.stored);
      Put(&holder, &pc);
    }
    const auto incoming = MessageFromText<PolicyEvaluationResults>(c.incoming);
    MergePolicyEvaluationResults(&holder, incoming ? &*incoming : nullptr);
    const auto got = Get(&holder, PrivacyContext::GET_POLICY_EVALUTION_RESULT_REASON);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->policy_evaluation_results().ShortDebugString(), CanonicalText<PolicyEvaluationResults>(c.want));
  }
}

// Stored 7 against incoming 9, repeated with a new holder each time so that each trial is a first
// contest and not the outcome of an earlier one.
TEST(MergePolicyEvaluationResultsTest, FailurePolicyCoinIsFair) {
  base::rand::ScopedSeed seed(20261216);
  PolicyEvaluationResults incoming;
  incoming.set_failure_policy_id(9);
  int incoming_won = 0;
  constexpr int kTrials = 10000;
  for (int i = 0; i < kTrials; ++i) {
    PrivacyContextWrapper holder;
    Update(&holder, [](PrivacyContext& pc) { pc.mutable_policy_evaluation_results()->set_failure_policy_id(7); });
    MergePolicyEvaluationResults(&holder, &incoming);
    const int got = Get(&holder, PrivacyContext::GET_POLICY_EVALUTION_RESULT_REASON)->policy_evaluation_results().failure_policy_id();
    ASSERT_TRUE(got == 7 || got == 9) << got;
    incoming_won += got == 9;
  }
  // A fair coin gives 5000 wins in 10000 trials with a standard deviation of 50, so the bounds of
  // 4500 and 5500 lie ten deviations out and in practice only a skewed rule would cross them.
  EXPECT_GE(incoming_won, kTrials * 45 / 100);
  EXPECT_LE(incoming_won, kTrials * 55 / 100);
}

TEST(MergeBackwardPropagationTest, OnlyATrueFlagReplaces) {
  // The stored backward propagation has a control with no flag, so both outcomes are visible:
  // unchanged text means the merge left it, a flag in the text means it was replaced.
  const std::string kept = "backward_propagation { backward_propagation_control { } }";
  struct Case {
    const char* name;
    const char* incoming;  // nullptr: none
    const char* want;      // stored context after; "<none>" when none was created
  };
  const Case cases[] = {
      {"no message does nothing at all", nullptr, "<none>"},
      {"no control leaves it", "", "backward_propagation { backward_propagation_control { } }"},
      {"a false flag leaves it",
       "backward_propagation_control { backward_propagate_compliance_policy_context_flag: false }",
       "backward_propagation { backward_propagation_control { } }"},
      {"a true flag replaces it by the control alone",
       "backward_propagation_control { backward_propagate_compliance_policy_context_flag: true }",
       "backward_propagation { backward_propagation_control { backward_propagate_compliance_policy_context_flag: true } }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto incoming = MessageFromText<BackwardPropagation>(c.incoming);
    PrivacyContextWrapper fresh;
    // Needs a holder without a context: the point is that a null message creates none, which the
    // filled holder below could not show.
    MergeBackwardPropagation(&fresh, incoming ? &*incoming : nullptr);
    if (c.incoming == nullptr) {
      EXPECT_EQ(StoredText(fresh), "<none>");
    }

    PrivacyContextWrapper holder;
    const auto stored = MessageFromText<PrivacyContext>(kept.c_str());
    Put(&holder, &*stored);
    MergeBackwardPropagation(&holder, incoming ? &*incoming : nullptr);
    // The table's want for the null row describes the fresh holder; a holder that had a context
    // keeps it as it was.
    const std::string want = c.incoming == nullptr ? kept : c.want;
    EXPECT_EQ(StoredText(holder), CanonicalText<PrivacyContext>(want.c_str()));

    PrivacyContextWrapper direct;
    Put(&direct, &*stored);
    // The direct entry takes the control itself. Null stands in for both a missing message and a
    // message without a control, and then the merge returns without touching the holder.
    MergeBackwardPropagationControl(
        &direct, incoming && incoming->has_backward_propagation_control() ? &incoming->backward_propagation_control() : nullptr);
    // The table's text applies only to the row whose incoming flag is true; for the others the
    // context stored at the start must remain.
    EXPECT_EQ(StoredText(direct), c.incoming != nullptr && std::string(c.incoming).find("true") != std::string::npos
                                      ? CanonicalText<PrivacyContext>(c.want)
                                      : CanonicalText<PrivacyContext>(kept.c_str()));
  }
}

TEST(MergeIntoHolderTest, FieldMergesAndCallerFunctions) {
  PrivacyContextWrapper holder;
  // An internal part that merges to nothing is removed.
  const auto internal = MessageFromText<PrivacyContextInternal>("jls_flow_id: 3");
  MergePrivacyContextInternal(&holder, &*internal);
  EXPECT_EQ(StoredText(holder), "pc_internal { jls_flow_id: 3 }");
  const auto clearing = MessageFromText<PrivacyContextInternal>("jls_flow_id: 0");
  MergePrivacyContextInternal(&holder, &*clearing);
  EXPECT_EQ(StoredText(holder), "");

  // A caller's merge function gets the current part by value and the holder keeps its result.
  PRequestContext incoming_prequest;
  incoming_prequest.set_origin_associated_product_id(4);
  MergePRequest(&holder, incoming_prequest, [](const PRequestContext& incoming, PRequestContext current) {
    EXPECT_EQ(current.ByteSizeLong(), 0u);
    current.set_origin_associated_product_id(incoming.origin_associated_product_id() + 1);
    return current;
  });
  EXPECT_EQ(OriginAssociatedProductID(&holder), std::make_pair(5, true));
  // Changing the caller's message after the merge must not reach the holder, which keeps 4 + 1 =
  // 5.
  incoming_prequest.set_origin_associated_product_id(40);
  EXPECT_EQ(OriginAssociatedProductID(&holder), std::make_pair(5, true));

  SotMappings incoming_sot;
  incoming_sot.add_ulmira_keyed_mappings()->set_ulmira_id(1);
  MergeSOTMappings(&holder, incoming_sot, [](const SotMappings& incoming, std::optional<SotMappings> current) {
    EXPECT_FALSE(current.has_value());
    return std::optional<SotMappings>(incoming);
  });
  EXPECT_EQ(Get(&holder, PrivacyContext::USER_ACTION_GET_SOT)->sot().ulmira_keyed_mappings_size(), 1);
  MergeSOTMappings(&holder, incoming_sot, [](const SotMappings&, std::optional<SotMappings> current) {
    EXPECT_TRUE(current.has_value());
    return std::optional<SotMappings>();
  });
  EXPECT_FALSE(Get(&holder, PrivacyContext::USER_ACTION_GET_SOT).has_value());

  // The field merges of the data-governance part and the compliance policy context apply.
  DDTContext ddt;
  MergeDDT(&holder, &ddt);
  CompliancePolicyContext cpc;
  cpc.add_ulmira_mappings()->set_ulmira_id(8);
  MergeCompliancePolicyContext(&holder, &cpc);
  // Merged twice with the same entry for ulmira_id 8: the second pass must not add a duplicate, so
  // one mapping is expected.
  MergeCompliancePolicyContext(&holder, &cpc);
  const auto after = Get(&holder, PrivacyContext::SUT_DEBUG_REASON);
  EXPECT_TRUE(after->has_ddt());
  EXPECT_EQ(after->compliance_policy_context().ulmira_mappings_size(), 1);

  // On an absent holder every merge does nothing.
  MergeDDT(nullptr, &ddt);
  MergePRequest(nullptr, incoming_prequest, [](const PRequestContext&, PRequestContext c) {
    ADD_FAILURE();
    return c;
  });
  MergePolicyEvaluationResults(nullptr, nullptr);
  MergePrivacyContextInternal(nullptr, &*internal);
  MergeCompliancePolicyContext(nullptr, &cpc);
  MergeBackwardPropagationControl(nullptr, nullptr);
}

// Each merge adds 1 to two counters at once, so a copy taken between merges shows them equal.
TEST(MergeIntoHolderTest, ConcurrentMergesAndCopies) {
  constexpr int kThreads = 8;
  constexpr int kMergesEach = 1000;
  PrivacyContextWrapper holder;
  PolicyEvaluationResults one;
  one.set_policy_can_store_allowed_count(1);
  one.set_aom_policy_can_return_denied_count(1);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto copy = Get(&holder, PrivacyContext::GET_POLICY_EVALUTION_RESULT_REASON);
      // Before the first merge the holder has no context and there is nothing to compare.
      if (!copy) continue;
      const auto& results = copy->policy_evaluation_results();
      if (results.policy_can_store_allowed_count() != results.aom_policy_can_return_denied_count()) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < kMergesEach; ++i) MergePolicyEvaluationResults(&holder, &one);
    });
  }
  for (auto& writer : writers) writer.join();
  // Set only after the writers have ended, so the reader can overlap with their work; without it
  // the reader's loop would not end and its join would hang.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  const auto results = Get(&holder, PrivacyContext::GET_POLICY_EVALUTION_RESULT_REASON)->policy_evaluation_results();
  // 8 threads with 1000 merges of 1 each give 8000; a lost update would show as less.
  EXPECT_EQ(results.policy_can_store_allowed_count(), kThreads * kMergesEach);
  EXPECT_EQ(results.aom_policy_can_return_denied_count(), kThreads * kMergesEach);
}

}  // namespace
}  // namespace privacy::wrapper
