/*
 * Tests the holder through its public functions, mostly by comparing the serialised bytes of what
 * Get returns before and after a change. The first tests cover copying, empty contexts, the
 * write-once id and absent holders. The last two cover how a request context carries the holder
 * and what a detached context keeps of it. The detach test needs a process of its own, because it
 * changes process-wide state and reports its result by exit code.
 */
#include "privacy/wrapper/wrapper.h"

#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "base/flag/flag.h"
#include "base/testutil/scoped_flag.h"
#include "debug/detach/detach.h"
#include "privacy/testing/text_message.h"
#include "privacy/wrapper/holder_key.h"
#include "privacy/wrapper/options.h"

namespace privacy::wrapper {
namespace {

using privacy::testing::MessageFromText;

constexpr const char* kStoredText =
    "prequest { origin_associated_product_id: 7 } id { rand_lo: 1 } sot { ulmira_keyed_mappings { ulmira_id: 2 } }";

// An absent context reads as empty bytes here, so tests that must tell none from empty call Get
// themselves.
std::string StoredBytes(const PrivacyContextWrapper& holder) {
  return Get(&holder, PrivacyContext::SUT_DEBUG_REASON).value_or(PrivacyContext()).SerializeAsString();
}

// Changes each message after it went in or came out and expects the stored bytes to stay the same.
// It covers Put, Get, SetID and Clone in turn.
TEST(WrapperTest, CallersNeverReachTheStoredContext) {
  PrivacyContextWrapper holder;
  auto given = *MessageFromText<PrivacyContext>(kStoredText);
  Put(&holder, &given);
  const std::string before = StoredBytes(holder);

  given.mutable_prequest()->set_origin_associated_product_id(99);
  given.clear_sot();
  auto copy = Get(&holder, PrivacyContext::SUT_DEBUG_REASON);
  ASSERT_TRUE(copy.has_value());
  copy->mutable_id()->set_rand_lo(42);
  copy->mutable_sot()->mutable_ulmira_keyed_mappings(0)->set_ulmira_id(43);
  EXPECT_EQ(StoredBytes(holder), before);

  PrivacyContextWrapper fresh;
  PrivacyContextId id;
  id.set_rand_lo(5);
  ASSERT_TRUE(SetID(&fresh, id).ok());
  const std::string with_id = StoredBytes(fresh);
  id.set_rand_lo(6);
  EXPECT_EQ(StoredBytes(fresh), with_id);

  auto clone = Clone(&holder);
  // A null Put empties the clone. The original's unchanged bytes then show that the two share no
  // message.
  Put(clone.get(), nullptr);
  EXPECT_EQ(StoredBytes(holder), before);
  EXPECT_EQ(Clone(nullptr), nullptr);
  PrivacyContextWrapper empty;
  // The temporary clone lives until the end of the full expression, so the raw pointer stays valid
  // during Get.
  EXPECT_FALSE(Get(Clone(&empty).get(), PrivacyContext::SUT_DEBUG_REASON).has_value());
}

// An empty context counts as present: Get must return a value, though one of zero bytes.
TEST(WrapperTest, PutNothingStoresAnEmptyContext) {
  PrivacyContextWrapper holder;
  Put(&holder, nullptr);
  const auto forward = Get(&holder, PrivacyContext::FORWARD_PROPAGATION_REASON);
  ASSERT_TRUE(forward.has_value());
  EXPECT_EQ(forward->ByteSizeLong(), 0u);
}

TEST(WrapperTest, SetIDKeepsTheFirstID) {
  PrivacyContextWrapper holder;
  PrivacyContextId first;
  first.set_rand_lo(1);
  PrivacyContextId second;
  second.set_rand_lo(2);
  ASSERT_TRUE(SetID(&holder, first).is_null());
  const base::status::Status again = SetID(&holder, second);
  EXPECT_EQ(again.CanonicalCode(), 6);
  EXPECT_EQ(again.message(), "The PrivacyContext already contains an ID, it cannot be over-written.");
  // The refused second call must leave the first id in place.
  EXPECT_EQ(Get(&holder, PrivacyContext::SUT_DEBUG_REASON)->id().rand_lo(), 1u);

  const base::status::Status absent = SetID(nullptr, first);
  EXPECT_EQ(absent.CanonicalCode(), 9);
  EXPECT_EQ(absent.message(), "The PrivacyContextWrapper is nil, the ID cannot be set.");
}

TEST(WrapperTest, AbsentHolderAndAbsentFields) {
  EXPECT_FALSE(Get(nullptr, PrivacyContext::SUT_DEBUG_REASON).has_value());
  EXPECT_EQ(OriginAssociatedProductID(nullptr), std::make_pair(0, false));
  Put(nullptr, nullptr);
  Update(nullptr, [](PrivacyContext&) { ADD_FAILURE() << "ran on an absent holder"; });

  PrivacyContextWrapper holder;
  EXPECT_EQ(OriginAssociatedProductID(&holder), std::make_pair(0, false));
  // Three states are told apart: no context, a request part without the id, and an id explicitly
  // set to 0. Only the last reports presence.
  Update(&holder, [](PrivacyContext& pc) { pc.mutable_prequest(); });
  EXPECT_EQ(OriginAssociatedProductID(&holder), std::make_pair(0, false));
  Update(&holder, [](PrivacyContext& pc) { pc.mutable_prequest()->set_origin_associated_product_id(0); });
  EXPECT_EQ(OriginAssociatedProductID(&holder), std::make_pair(0, true));
}

TEST(WrapperTest, RequestContextCarriesOneHolder) {
  base::ContextPtr root = base::Background();
  EXPECT_EQ(FromContext(root), nullptr);
  base::ContextPtr ctx = WithNewHolder(root);
  auto holder = FromContext(ctx);
  ASSERT_NE(holder, nullptr);
  // A derived context must lead to the same holder, not an equal copy, so the pointers are
  // compared.
  EXPECT_EQ(FromContext(base::WithoutCancel(ctx)), holder);
  // Another type under the key is not a holder.
  EXPECT_EQ(FromContext(base::WithValue(root, internal::WrapperKey(), std::string("x"))), nullptr);
}

// Detaching marks the registry as used for the whole process, so it runs in a child.
TEST(WrapperDeathTest, DetachSharesTheHolderOnlyWhileThePropagationOptionIsOn) {
  // Each check in the child leaves with its own exit code, so a failure names its step: 3 for no
  // registered function, 4 to 7 for the later checks, 0 for success.
  EXPECT_EXIT(
      {
        Init();
        base::ContextPtr ctx = WithNewHolder(base::Background());
        const std::any& value = *ctx->Value(internal::WrapperKey());
        const auto* preserve = debug::detach::LookupForDetach(internal::WrapperKey());
        if (preserve == nullptr) std::_Exit(3);
        debug::detach::Preserved kept = (*preserve)(value);
        if (!kept.value || std::any_cast<std::shared_ptr<PrivacyContextWrapper>>(*kept.value) != FromContext(ctx)) {
          // Pointer equality is what shows that the holder is shared, not cloned.
          std::_Exit(4);
        }
        if ((*preserve)(std::any(std::string("x"))).value) std::_Exit(5);
        if (base::flag::Set("ddt_rpc_propagation", "false")) std::_Exit(6);
        if ((*preserve)(value).value) std::_Exit(7);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace privacy::wrapper
