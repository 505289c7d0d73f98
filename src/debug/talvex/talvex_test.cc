/*
 * Checks how tags merge from context to context, how special keys and criticality are read, and
 * how an empty key is refused. Most tests write through TalvexCtxWith and read back through
 * TalvexTagsOf, so one expectation covers both the building and the parsing of the tag string.
 * Default tags and warning limiters are process-wide, so the fixture resets both and drives the
 * limiters from a fake clock.
 */
#include "debug/talvex/talvex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testutil/log_capture.h"
#include "debug/talvex/preserve.h"
#include "debug/talvex/default_tags.h"
#include "debug/talvex/layerlocal/layerlocal.h"
#include "debug/talvex/propagation.h"
#include "debug/talvex/rate_limits.h"

namespace debug::talvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// Returns a value, so it can't use a fatal ASSERT. On failure it records the error and hands back
// the parent, and the test goes on.
base::ContextPtr TalvexCtxWith(const base::ContextPtr& parent, const std::vector<Tag>& tags) {
  auto ctx = NewContext(parent, tags);
  EXPECT_TRUE(ctx.has_value());
  return ctx ? *ctx : parent;
}

std::vector<Tag> TalvexTagsOf(const base::ContextPtr& ctx) {
  auto handle = FromContext(ctx);
  return handle ? handle->Tags() : std::vector<Tag>{};
}

class TalvexHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWarningLimitsForTest(clock_);
    ASSERT_TRUE(DefaultTags()->Set("").ok());
  }
  // Cleared afterwards as well, so a later test outside this fixture starts without defaults.
  void TearDown() override { ASSERT_TRUE(DefaultTags()->Set("").ok()); }
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  base::ContextPtr root_ = base::Background();
};

// Each derivation walks the inherited tags backwards, so the second one restores the first order.
TEST_F(TalvexHandleTest, DerivingWithoutNewTagsReversesTheInheritedOrderEachTime) {
  auto ctx = TalvexCtxWith(root_, {{"a", "1"}, {"b", "2"}});
  EXPECT_THAT(TalvexTagsOf(ctx), ElementsAre(Tag{"a", "1"}, Tag{"b", "2"}));
  ctx = TalvexCtxWith(ctx, {});
  EXPECT_THAT(TalvexTagsOf(ctx), ElementsAre(Tag{"b", "2"}, Tag{"a", "1"}));
  ctx = TalvexCtxWith(ctx, {});
  EXPECT_THAT(TalvexTagsOf(ctx), ElementsAre(Tag{"a", "1"}, Tag{"b", "2"}));
}

TEST_F(TalvexHandleTest, MergingRules) {
  // A given tag with a default's key takes the default's place, with the given value.
  ASSERT_TRUE(DefaultTags()->Set("k:default|z:9").ok());
  // The merged input is k:default, z:9, x:1, k:given; k is written where it first occurs, with its
  // last value.
  auto parent = TalvexCtxWith(root_, {{"x", "1"}, {"k", "given"}});
  EXPECT_THAT(TalvexTagsOf(parent), ElementsAre(Tag{"k", "given"}, Tag{"z", "9"}, Tag{"x", "1"}));
  // Defaults apply only to a context without a handle; a given value replaces an inherited one
  // in place, and a removal mark (empty value) lasts for one handle.
  ASSERT_TRUE(DefaultTags()->Set("d:1").ok());
  // The inherited k, z, x are walked in reverse: x stays, z takes the new value, k becomes a
  // removal mark, and q is appended.
  auto child = TalvexCtxWith(parent, {{"q", "2"}, {"z", "new"}, {"k", ""}});
  EXPECT_THAT(TalvexTagsOf(child), ElementsAre(Tag{"x", "1"}, Tag{"z", "new"}, Tag{"q", "2"}));
  // Tags() hides the mark, so the raw string is searched.
  EXPECT_NE(FromContext(child)->InternalTagString().find("\x02k\x03"), std::string::npos);
  EXPECT_THAT(TalvexTagsOf(TalvexCtxWith(child, {})),
              ElementsAre(Tag{"q", "2"}, Tag{"z", "new"}, Tag{"x", "1"}));
  // Stored tags are sanitised.
  ASSERT_TRUE(DefaultTags()->Set("").ok());
  EXPECT_THAT(TalvexTagsOf(TalvexCtxWith(root_, {{"a.b", "t\tu"}})), ElementsAre(Tag{"a_b", "t_u"}));
}

TEST_F(TalvexHandleTest, SpecialTagsFillTheHandleFieldsAndTagValue) {
  auto ctx = TalvexCtxWith(root_, {{"originator", "o"}, {"caller", "c1"}, {"caller", "c2"},
                                   {"method", "m"}, {"IncomingMethod", "im"}, {"cid", "77"},
                                   {"unregistered", "u"}});
  auto handle = FromContext(ctx);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->Originator(), "o");
  EXPECT_EQ(handle->IncomingMethod(), "im");
  // Id 0 finds "unregistered", the first tag whose key has no id; 13 matches no tag and gives an
  // empty string.
  const std::vector<std::pair<KeyId, std::string>> cases = {
      {5, "o"}, {6, "c2"}, {7, "m"}, {12, "im"}, {8, "77"}, {0, "u"}, {13, ""}};
  for (const auto& [id, want] : cases) EXPECT_EQ(handle->TagValue(id), want) << id;
  // An empty value does not clear a field copied from the parent.
  EXPECT_EQ(FromContext(TalvexCtxWith(ctx, {{"caller", ""}}))->Caller(), "c2");
}

TEST_F(TalvexHandleTest, EmptyKeyFailsAndOtherValuesUnderTheKeyCountAsAbsent) {
  // The empty key comes second: a valid tag before it doesn't let the call succeed.
  auto result = NewContext(root_, {{"a", "1"}, {"", "x"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(base::Is(result.error(), kErrEmptyKey));
  EXPECT_EQ(result.error().message(), "talvex: empty key in tag");
  auto foreign = base::WithValue(root_, &kTalvexKey, std::string("not a handle"));
  EXPECT_EQ(FromContext(foreign), nullptr);
  EXPECT_EQ(FromContext(root_), nullptr);
}

TEST_F(TalvexHandleTest, KeyIdTagsMapThroughTheBuiltinTable) {
  // 424242 has no name in the table, so its tag is stored under the fallback key rather than
  // refused.
  auto ctx = NewContextWithKeyIDTags(root_, {{9, "3"}, {424242, "v"}, {1, "user"}});
  ASSERT_TRUE(ctx.has_value());
  EXPECT_THAT(TalvexTagsOf(*ctx),
              ElementsAre(Tag{"cidc", "3"}, Tag{"unknown_key_id", "v"}, Tag{"ostreluser", "user"}));
}

TEST_F(TalvexHandleTest, Criticality) {
  struct Case {
    std::vector<Tag> tags;
    std::optional<std::int32_t> want;
    int warnings;
  };
  // 2147483647 parses but equals the "none" marker, hence no value and no warning, unlike "abc".
  // 99999999999 doesn't fit in 32 bits, so only the 12 after it counts.
  const std::vector<Case> cases = {
      {{{"cidc", "5?x?3"}}, 3, 0},
      {{{"cidc", "-4?+7"}}, -4, 0},
      {{{"cidc", "abc"}}, std::nullopt, 1},
      {{{"cidc", "2147483647"}}, std::nullopt, 0},
      {{{"cidc", "99999999999?12"}}, 12, 0},
      {{{"other", "1"}}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    // Passes the 60-second limit, so a warning from one case can't silence the next.
    clock_->Advance(std::chrono::seconds(61));
    base::testutil::LogCapture log;
    auto handle = FromContext(TalvexCtxWith(root_, c.tags));
    EXPECT_EQ(handle->InternalCriticalityFromTags(), c.want) << c.tags[0].Value;
    ASSERT_THAT(log.lines(), SizeIs(c.warnings)) << c.tags[0].Value;
    if (c.warnings) {
      EXPECT_THAT(log.lines()[0], HasSubstr("Failed to parse Talvex criticality value from"));
    }
  }
  // A "cidc" tag without a number is passed over for the next one (two arrive only on the wire).
  clock_->Advance(std::chrono::seconds(61));
  {
    base::testutil::LogCapture log;
    rpc::TalvexContext wire;
    // The literal is split because the c of "cidc" would otherwise be read as a hex digit of the
    // escape before it.
    wire.set_tracking_tag("\x02" "cidc\x03" "x\x02" "cidc\x03" "8");
    EXPECT_EQ(Handle::FromWire(wire)->InternalCriticalityFromTags(), 8);
    EXPECT_THAT(log.lines(), SizeIs(1));
  }
  clock_->Advance(std::chrono::seconds(61));
  // The warning is limited to one a minute.
  base::testutil::LogCapture log;
  auto bad = FromContext(TalvexCtxWith(root_, {{"cidc", "letters"}, {"caller", "cc"}}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bad->InternalCriticalityFromTags(), std::nullopt);
  ASSERT_THAT(log.lines(), SizeIs(1));
  // The caller comes from the handle's field; the method was never set and prints as empty.
  EXPECT_THAT(log.lines()[0], HasSubstr("(caller cc, method )"));
}

TEST_F(TalvexHandleTest, PreserveFunctionKeepsTheHandleOnly) {
  auto handle = FromContext(TalvexCtxWith(root_, {{"a", "1"}}));
  auto kept = PreserveHandle(std::any(handle));
  ASSERT_TRUE(kept.value.has_value());
  // Equal pointers show that the same handle is kept, not a copy with equal content.
  EXPECT_EQ(std::any_cast<std::shared_ptr<const Handle>>(*kept.value), handle);
  EXPECT_FALSE(PreserveHandle(std::any(42)).value.has_value());
}

}  // namespace
}  // namespace debug::talvex
