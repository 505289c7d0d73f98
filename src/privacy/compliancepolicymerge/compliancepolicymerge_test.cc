/*
 * Checks the merge of compliance policy contexts in three parts: the rules for each field, the
 * pruning to the limit, and the cost and result of a large merge. The field rules run from text
 * forms through one helper, while the pruning and large-merge tests build their messages in code.
 * The limit is a process-wide option that the merge reads at every call, so tests that need a
 * particular limit set it for a scope around the merge.
 */
#include "privacy/compliancepolicymerge/compliancepolicymerge.h"

#include <time.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "base/testutil/scoped_flag.h"
#include "privacy/testing/text_message.h"

namespace privacy::compliancepolicymerge {
namespace {

using privacy::testing::CanonicalText;
using privacy::testing::MessageFromText;

// Runs the merge on the text forms (nullptr for none) and checks that the incoming part is left
// as it was.
std::string MergeCompliancePolicyTexts(const char* incoming, const char* current) {
  const auto in = MessageFromText<CompliancePolicyContext>(incoming);
  const auto cur = MessageFromText<CompliancePolicyContext>(current);
  const std::string in_before = in ? in->SerializeAsString() : "";
  // A text of nullptr must reach the merge as a null pointer, not as an empty message: the merge
  // returns early for a null incoming part but still prunes for an empty one.
  const CompliancePolicyContext got = MergeCompliancePolicyContext(in ? &*in : nullptr, cur ? &*cur : nullptr);
  if (in) {
    EXPECT_EQ(in->SerializeAsString(), in_before);
  }
  return got.ShortDebugString();
}

TEST(MergeCompliancePolicyContext, FieldRules) {
  // Declares the limit, whose default of 30 is far above the few mappings in these cases, so
  // pruning plays no part in the results.
  Init();
  struct Case {
    const char* name;
    const char* incoming;
    const char* current;
    const char* want;
  };
  // In the case with ids 7 and 9, both are first marked while merging and the remembered id moves
  // from 7 to 9; the pass afterwards then clears ids 3 and 7. When the incoming flag is false, no
  // id is remembered and that pass does not run. The attribution copied whole shows that the
  // current visibility scope is dropped, not combined with the incoming fields.
  const Case cases[] = {
      {"nothing gives an empty context", nullptr, nullptr, ""},
      {"no incoming part copies the current one", nullptr, "ulmira_mappings { ulmira_id: 7 }",
       "ulmira_mappings { ulmira_id: 7 }"},
      {"no current part starts empty", "ulmira_mappings { ulmira_id: 7 brenik_service_status: 3 }", nullptr,
       "ulmira_mappings { ulmira_id: 7 brenik_service_status: 3 }"},
      {"ids 7 and 9 authenticated leave only 9 marked",
       "ulmira_mappings { ulmira_id: 7 is_authenticated_user: true } "
       "ulmira_mappings { ulmira_id: 9 is_authenticated_user: true }",
       "ulmira_mappings { ulmira_id: 3 is_authenticated_user: true }",
       "ulmira_mappings { ulmira_id: 3 } ulmira_mappings { ulmira_id: 7 } "
       "ulmira_mappings { ulmira_id: 9 is_authenticated_user: true }"},
      {"false removes the field", "ulmira_mappings { ulmira_id: 7 is_authenticated_user: false }",
       "ulmira_mappings { ulmira_id: 7 is_authenticated_user: true }", "ulmira_mappings { ulmira_id: 7 }"},
      {"an absent id matches id 0 and a new mapping gets it present", "ulmira_mappings { brenik_service_status: 0 }",
       "ulmira_mappings { ulmira_id: 5 }", "ulmira_mappings { ulmira_id: 5 } ulmira_mappings { ulmira_id: 0 brenik_service_status: 0 }"},
      {"the first mapping of an id is the one updated", "ulmira_mappings { ulmira_id: 4 brenik_service_status: 8 }",
       "ulmira_mappings { ulmira_id: 4 } ulmira_mappings { ulmira_id: 4 }",
       "ulmira_mappings { ulmira_id: 4 brenik_service_status: 8 } ulmira_mappings { ulmira_id: 4 }"},
      {"a later incoming mapping of a new id merges into the one appended for it",
       "ulmira_mappings { ulmira_id: 6 brenik_service_status: 1 } ulmira_mappings { ulmira_id: 6 actor_context_key: 2 }",
       nullptr, "ulmira_mappings { ulmira_id: 6 brenik_service_status: 1 actor_context_key: 2 }"},
      {"actor key 0 clears, another value is copied",
       "ulmira_mappings { ulmira_id: 1 actor_context_key: 0 } ulmira_mappings { ulmira_id: 2 actor_context_key: 9 }",
       "ulmira_mappings { ulmira_id: 1 actor_context_key: 5 } ulmira_mappings { ulmira_id: 2 actor_context_key: 5 }",
       "ulmira_mappings { ulmira_id: 1 } ulmira_mappings { ulmira_id: 2 actor_context_key: 9 }"},
      {"an attribution with a type is copied whole",
       "ulmira_mappings { ulmira_id: 1 attribution_info { attribution_type: ATTRIBUTION_TYPE_AGENT "
       "brenik_service_human_attribution_mask: 6 } }",
       "ulmira_mappings { ulmira_id: 1 attribution_info { attribution_type: ATTRIBUTION_TYPE_HUMAN "
       "attribution_visibility_scope_type: ATTRIBUTION_VISIBILITY_SCOPE_TYPE_1 } }",
       "ulmira_mappings { ulmira_id: 1 attribution_info { attribution_type: ATTRIBUTION_TYPE_AGENT "
       "brenik_service_human_attribution_mask: 6 } }"},
      {"an attribution without a type removes the current one",
       "ulmira_mappings { ulmira_id: 1 attribution_info { attribution_type: ATTRIBUTION_TYPE_UNSPECIFIED } } "
       "ulmira_mappings { ulmira_id: 2 attribution_info { brenik_service_human_attribution_mask: 1 } }",
       "ulmira_mappings { ulmira_id: 1 attribution_info { attribution_type: ATTRIBUTION_TYPE_HUMAN } } "
       "ulmira_mappings { ulmira_id: 2 attribution_info { attribution_type: ATTRIBUTION_TYPE_HUMAN } }",
       "ulmira_mappings { ulmira_id: 1 } ulmira_mappings { ulmira_id: 2 }"},
  };
  for (const Case& c : cases) {
    // The expected text goes through the same message type, so field order and spacing in the
    // table do not matter.
    EXPECT_EQ(MergeCompliancePolicyTexts(c.incoming, c.current), CanonicalText<CompliancePolicyContext>(c.want))
        << c.name;
  }
}

// 35 mappings, ids 0 to 34; those in `authenticated` are marked.
CompliancePolicyContext CompliancePolicyOf35(std::initializer_list<int> authenticated) {
  CompliancePolicyContext c;
  for (int id = 0; id < 35; ++id) {
    auto* m = c.add_ulmira_mappings();
    m->set_ulmira_id(id);
    // Other mappings leave the field absent, which reads as false and makes them candidates for
    // pruning.
    if (std::find(authenticated.begin(), authenticated.end(), id) != authenticated.end()) m->set_is_authenticated_user(true);
  }
  return c;
}

// Keeps the order of the mappings, so comparing these lists also checks that the survivors of
// pruning stay in order.
std::vector<std::int64_t> CompliancePolicyIds(const CompliancePolicyContext& c) {
  std::vector<std::int64_t> ids;
  for (const auto& m : c.ulmira_mappings()) ids.push_back(m.ulmira_id());
  return ids;
}

// The ids in `before`, then from up to but not including to. For example (7, 35, {2, 4}) gives 2,
// 4, 7, ..., 34, which is 2 + 28 = 30 ids.
std::vector<std::int64_t> CompliancePolicyRange(int from, int to, std::initializer_list<std::int64_t> before = {}) {
  std::vector<std::int64_t> ids(before);
  for (int id = from; id < to; ++id) ids.push_back(id);
  return ids;
}

TEST(MergeCompliancePolicyContext, PrunesUnauthenticatedMappingsBeyondTheLimit) {
  Init();
  // With every mapping marked, pruning finds nothing it may drop, so all 35 stay although the
  // limit is 30.
  CompliancePolicyContext all_authenticated = CompliancePolicyOf35({});
  for (auto& m : *all_authenticated.mutable_ulmira_mappings()) m.set_is_authenticated_user(true);
  struct Case {
    const char* limit;
    CompliancePolicyContext current;
    std::vector<std::int64_t> want;
  };
  // Mappings 2, 4 and 30 are authenticated: at the limit of 30 the first five others (0, 1, 3, 5
  // and 6) go.
  const Case cases[] = {
      {"30", CompliancePolicyOf35({2, 4, 30}), CompliancePolicyRange(7, 35, {2, 4})},
      {"-1", CompliancePolicyOf35({2, 4, 30}), CompliancePolicyRange(0, 35)},
      {"0", CompliancePolicyOf35({2, 4, 30}), {2, 4, 30}},
      {"30", all_authenticated, CompliancePolicyRange(0, 35)},
      {"35", CompliancePolicyOf35({}), CompliancePolicyRange(0, 35)},
  };
  // Present but without mappings, so the merge changes no mapping and the results show pruning
  // alone.
  const CompliancePolicyContext empty_incoming;
  // At limit 0 the merge wants to drop 35 mappings but finds only 32 unauthenticated ones, so
  // three remain above the limit. Limits -1 and 35 return before anything is dropped.
  for (const Case& c : cases) {
    base::testutil::ScopedFlag limit("privacy_context_max_compliance_policy_mappings", c.limit);
    EXPECT_EQ(CompliancePolicyIds(MergeCompliancePolicyContext(&empty_incoming, &c.current)), c.want) << "limit " << c.limit;
    // Without an incoming part the copy is not pruned.
    EXPECT_EQ(MergeCompliancePolicyContext(nullptr, &c.current).ulmira_mappings_size(), 35) << "limit " << c.limit;
  }
}


// The calling thread's processor time, which other processes' load does not inflate.
std::chrono::nanoseconds CompliancePolicyThreadTime() {
  // This clock counts only the thread that reads it, so both readings must come from the thread
  // that runs the merge.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A peer's 100,000 mappings against 100,000 held ones: every other incoming id is held already (the
// held one is updated in place), the rest are appended in their order. Matching each incoming
// mapping by a scan of the result took 3.5 s of processor time at half this size, and the scan
// grows with the square of the size; the bound leaves the index ample room, sanitizers included.
TEST(MergeCompliancePolicyContext, ALargeMergeMatchesEachMappingWithoutScanningTheList) {
  Init();
  constexpr int kMappings = 100'000;
  CompliancePolicyContext current, incoming;
  for (int i = 0; i < kMappings; ++i) {
    // Held ids are the even numbers from 0 to 199,998, with id 2 * i at position i.
    current.add_ulmira_mappings()->set_ulmira_id(2 * i);
    auto* in = incoming.add_ulmira_mappings();
    in->set_ulmira_id(kMappings + i);  // even: held, odd: new
    // The status carries the incoming position, so the checks below can tell which incoming
    // mapping reached each target.
    in->set_brenik_service_status(i);
  }
  // The last incoming id, 199,999, is odd and thus new, so the only authenticated mapping ends up
  // last in the result.
  incoming.mutable_ulmira_mappings(kMappings - 1)->set_is_authenticated_user(true);

  // Without a limit nothing is pruned, so every merged mapping can be checked at its position.
  base::testutil::ScopedFlag unlimited("privacy_context_max_compliance_policy_mappings", "-1");
  // Read after the inputs are built, so that only the merge is timed.
  const auto started = CompliancePolicyThreadTime();
  const CompliancePolicyContext merged = MergeCompliancePolicyContext(&incoming, &current);
  EXPECT_LT(CompliancePolicyThreadTime() - started, std::chrono::seconds(5));

  // Of the incoming ids, 50,000 are held and 50,000 are new: 100,000 + 50,000 = 150,000 mappings.
  ASSERT_EQ(merged.ulmira_mappings_size(), kMappings + kMappings / 2);
  for (int i = 0; i < kMappings; ++i) {
    const std::int64_t id = kMappings + i;
    // An even id sits where the current part held it: 100,002 at position 50,001. An odd one
    // follows the held mappings in order of arrival: 100,003, with i = 3, at 100,000 + 3 / 2 =
    // 100,001.
    const auto& m = id % 2 == 0 ? merged.ulmira_mappings(static_cast<int>(id / 2))
                                : merged.ulmira_mappings(kMappings + i / 2);
    ASSERT_EQ(m.ulmira_id(), id) << i;
    ASSERT_EQ(m.brenik_service_status(), i) << i;
  }
  // Id 0 lies below the incoming ids, which start at 100,000, so its mapping must be untouched.
  EXPECT_FALSE(merged.ulmira_mappings(0).has_brenik_service_status());
  EXPECT_TRUE(merged.ulmira_mappings(merged.ulmira_mappings_size() - 1).is_authenticated_user());

  // At the default limit the same merge keeps the 29 last unauthenticated mappings and the
  // authenticated one.
  base::testutil::ScopedFlag limited("privacy_context_max_compliance_policy_mappings", "30");
  // The inputs can be used again because the merge works on a copy of the current part. This time
  // 150,000 - 30 = 149,970 mappings are dropped from the front.
  const CompliancePolicyContext pruned = MergeCompliancePolicyContext(&incoming, &current);
  ASSERT_EQ(pruned.ulmira_mappings_size(), 30);
  // The survivors are the last 30 appended mappings, whose ids are odd and two apart: 199,999 - 58
  // = 199,941 comes first.
  EXPECT_EQ(pruned.ulmira_mappings(0).ulmira_id(), 2 * kMappings - 1 - 2 * 29);
  EXPECT_EQ(pruned.ulmira_mappings(29).ulmira_id(), 2 * kMappings - 1);
}

}  // namespace
}  // namespace privacy::compliancepolicymerge
