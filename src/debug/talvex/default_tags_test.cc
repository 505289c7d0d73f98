/*
 * Sets texts on local DefaultTagsValue objects, leaving the process-wide value alone, and compares
 * both the parsed tags and the text given back.
 */
#include "debug/talvex/default_tags.h"

#include <gtest/gtest.h>

namespace debug::talvex {
namespace {

TEST(TalvexDefaultTagsTest, SetParsesSortsAndRefusesReservedKeys) {
  struct Case {
    std::string text;
    std::vector<Tag> tags;
  };
  // The rows cover dropped parts, an empty value that is kept, a colon inside a value, the last
  // cidc winning, and repeated keys in order.
  const std::vector<Case> cases = {
      {"z:1|a:2|lone|:empty|m:", {{"a", "2"}, {"m", ""}, {"z", "1"}}},
      {"cidc:1|b:x|cidc:2|a:y:z", {{"a", "y:z"}, {"b", "x"}, {"cidc", "2"}}},
      {"k:1|k:2", {{"k", "1"}, {"k", "2"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DefaultTagsValue value;
    ASSERT_TRUE(value.Set(c.text).ok());
    EXPECT_EQ(*value.tags(), c.tags);
    EXPECT_EQ(value.String(), c.text);
  }
}

TEST(TalvexDefaultTagsTest, ReservedKeyFailsTheWholeTextAndKeepsThePreviousValue) {
  DefaultTagsValue value;
  ASSERT_TRUE(value.Set("a:1").ok());
  for (const std::string key : {"originator", "caller", "method", "cid", "TalvexInternal"}) {
    // b:2 comes first and is valid, so the checks below show that no part of a refused text is
    // stored.
    const base::Error err = value.Set("b:2|" + key + ":x");
    EXPECT_EQ(err.message(), "-talvex_default_tags: tag " + key + " must not be set");
  }
  EXPECT_EQ(value.String(), "a:1");
  EXPECT_EQ(*value.tags(), (std::vector<Tag>{{"a", "1"}}));
}

}  // namespace
}  // namespace debug::talvex
