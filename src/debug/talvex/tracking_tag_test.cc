/*
 * Pins down which malformed entries ParseTrackingTag skips, what it logs for them, and how keys
 * and values are sanitised. The warning limiter is shared by the process, so the fixture gives
 * each parsing test a fresh one on a fake clock, and tests move that clock when they expect
 * another warning. The sanitising functions log nothing and are tested without the fixture.
 */
#include "debug/talvex/tracking_tag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testutil/log_capture.h"
#include "debug/talvex/rate_limits.h"
#include "debug/talvex/sanitize.h"

namespace debug::talvex {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::SizeIs;

class TrackingTagParseTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetWarningLimitsForTest(clock_); }
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
};

TEST_F(TrackingTagParseTest, MalformedFormsWarnAndKeepTheGoodEntries) {
  struct Case {
    std::string text;
    std::vector<Tag> tags;
    std::string warning;  // empty: none
  };
  // Literals are split after an escape because a following a or b would be taken as a hex digit.
  // In the last case the empty key is dropped without a warning and both values of a survive.
  const std::vector<Case> cases = {
      {"no separator", {}, "talvex: malformed tracking tag:"},
      {"x\x02" "a\x03" "1", {{"a", "1"}}, "talvex: malformed tracking tag:"},
      {"\x02" "a\x03" "1\x03" "2\x02" "b\x03" "3", {{"b", "3"}}, "talvex: skipping invalid tag:"},
      {"\x02" "noval\x02" "b\x03" "3", {{"b", "3"}}, "talvex: skipping invalid tag:"},
      {"\x02" "a\x03" "1\x02\x02" "b\x03" "3", {{"a", "1"}, {"b", "3"}}, "talvex: empty tracking tag in"},
      {"\x02\x03" "v\x02" "a\x03" "1\x02" "a\x03" "2", {{"a", "1"}, {"a", "2"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Two seconds exceed the one-second limit, so each case may log whatever the case before it
    // did.
    clock_->Advance(std::chrono::seconds(2));
    base::testutil::LogCapture log;
    EXPECT_EQ(ParseTrackingTag(c.text, EmptyValues::kDrop, Warnings::kLog), c.tags);
    if (c.warning.empty()) {
      EXPECT_THAT(log.lines(), SizeIs(0));
    } else {
      ASSERT_THAT(log.lines(), SizeIs(1));
      EXPECT_THAT(log.lines()[0], HasSubstr(c.warning));
    }
  }
}

TEST_F(TrackingTagParseTest, EmptyValuesAreKeptOnlyWhenAskedAndNoneWarnsSilently) {
  const std::string text = "\x02" "a\x03\x02" "b\x03" "2";
  base::testutil::LogCapture log;
  // The limiter is fresh, so a warning would be written; the empty log at the end shows that an
  // entry with an empty value doesn't count as malformed.
  EXPECT_THAT(ParseTrackingTag(text, EmptyValues::kKeep, Warnings::kLog),
              ElementsAre(Tag{"a", ""}, Tag{"b", "2"}));
  EXPECT_THAT(ParseTrackingTag(text, EmptyValues::kDrop, Warnings::kLog), ElementsAre(Tag{"b", "2"}));
  EXPECT_THAT(ParseTrackingTag("garbage", EmptyValues::kDrop, Warnings::kNone), SizeIs(0));
  EXPECT_THAT(log.lines(), SizeIs(0));
}

TEST_F(TrackingTagParseTest, AThousandMalformedParsesInOneSecondLogOnceAndQuoteAtMost256Bytes) {
  const std::string peer(10000, 'z');
  base::testutil::LogCapture log;
  for (int i = 0; i < 1000; ++i) ParseTrackingTag(peer, EmptyValues::kDrop, Warnings::kLog);
  ASSERT_THAT(log.lines(), SizeIs(1));
  // 256 letters must be there and 257 must not, which fixes the cut exactly.
  EXPECT_THAT(log.lines()[0], HasSubstr(std::string(256, 'z')));
  EXPECT_THAT(log.lines()[0], ::testing::Not(HasSubstr(std::string(257, 'z'))));
  // Exactly one second later is already enough for a second line.
  clock_->Advance(std::chrono::seconds(1));
  ParseTrackingTag(peer, EmptyValues::kDrop, Warnings::kLog);
  EXPECT_THAT(log.lines(), SizeIs(2));
}

TEST(TalvexSanitizeTest, ReplacesEachBadCharacterByOneUnderscore) {
  struct Case {
    std::string in, key, value;
  };
  // The first case separates the two functions: a dot is allowed in a value but not in a key.
  const std::vector<Case> cases = {
      {"a.b", "a_b", "a.b"},
      {"tab\there", "tab_here", "tab_here"},
      {"caf\xc3\xa9", "caf_", "caf_"},        // one two-byte letter: one "_"
      {"x\xff\xfey", "x__y", "x__y"},         // two invalid bytes: two "_"
      {"Az09+_*", "Az09+_*", "Az09+_*"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SanitizeKey(c.in), c.key);
    EXPECT_EQ(SanitizeValue(c.in), c.value);
  }
}

TEST_F(TrackingTagParseTest, ParsingSanitisesAndDropsEmptyKeys) {
  // The second entry has an empty key and is dropped even under kKeep, which concerns values
  // alone.
  const std::string text = "\x02" "a.b\x03" "v\tw\x02" "\x03" "x";
  EXPECT_THAT(ParseTrackingTag(text, EmptyValues::kKeep, Warnings::kNone),
              ElementsAreArray({Tag{"a_b", "v_w"}}));
}

}  // namespace
}  // namespace debug::talvex
