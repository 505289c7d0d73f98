/*
 * Checks the finished text, marker included, for pieces that end below, at and past the limit, and
 * then the counters alone for a very large repeat. Each table case carries a function that fills a
 * fresh BoundedText, so the order of appends and trims is part of the case.
 */
#include "base/bounded_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace base {
namespace {

TEST(BoundedText, KeepsUpToTheLimitAndCountsTheRest) {
  struct Case {
    std::string name;
    std::size_t limit;
    std::function<void(BoundedText&)> build;
    std::string want;
  };
  // The marker's number is the whole length less the bytes kept. "later pieces counted" appends 3
  // + 1000 + 4 = 1007 bytes and keeps 4, which leaves 1003. The six stray bytes fill the limit of
  // 5, then Finish steps back three times to 2 and reports 4.
  const Case cases[] = {
      {"under the limit", 8, [](BoundedText& t) { t.Append("abc"); t.AppendRepeated(' ', 2); t.Append("d"); },
       "abc  d"},
      {"exactly the limit", 4, [](BoundedText& t) { t.Append("ab"); t.Append("cd"); }, "abcd"},
      {"one piece past it", 4, [](BoundedText& t) { t.Append("abcdefgh"); }, "abcd\n... 4 more bytes left out"},
      {"later pieces counted", 4,
       [](BoundedText& t) { t.Append("abc"); t.AppendRepeated('x', 1000); t.Append("tail"); },
       "abcx\n... 1003 more bytes left out"},
      // "é" is two bytes and "€" three: a cut inside one keeps none of it.
      {"cut inside a character", 4, [](BoundedText& t) { t.Append("abc\xC3\xA9z"); },
       "abc\n... 3 more bytes left out"},
      {"cut inside a long character", 5, [](BoundedText& t) { t.Append("abc\xE2\x82\xAC"); },
       "abc\n... 3 more bytes left out"},
      {"cut after a whole character", 5, [](BoundedText& t) { t.Append("abc\xC3\xA9z"); },
       "abc\xC3\xA9\n... 1 more byte left out"},
      {"stray continuation bytes: at most three dropped", 5, [](BoundedText& t) { t.Append("\x80\x80\x80\x80\x80\x80"); },
       "\x80\x80\n... 4 more bytes left out"},
      {"trailing space trimmed", 16,
       [](BoundedText& t) { t.Append("ab \n"); t.AppendRepeated(' ', 3); t.TrimTrailingSpace(); }, "ab"},
      {"inner space kept", 16, [](BoundedText& t) { t.Append("a  "); t.Append("b\t"); t.TrimTrailingSpace(); },
       "a  b"},
      {"space past the limit is no cut", 3,
       [](BoundedText& t) { t.Append("ab"); t.AppendRepeated(' ', 9); t.TrimTrailingSpace(); }, "ab"},
      {"trimmed after a cut", 3,
       [](BoundedText& t) { t.Append("abcdef  \n"); t.TrimTrailingSpace(); }, "abc\n... 3 more bytes left out"},
  };
  for (const Case& c : cases) {
    BoundedText text(c.limit);
    c.build(text);
    // Finish can be called only on an rvalue, hence the std::move; the text is not used
    // afterwards.
    EXPECT_EQ(std::move(text).Finish(), c.want) << c.name;
  }
}

TEST(BoundedText, SizeAndFullness) {
  BoundedText text(4);
  text.Append("abcd");
  // Reaching the limit exactly is not yet full: no byte has been left out.
  EXPECT_FALSE(text.full());
  text.AppendRepeated('-', 1u << 30);  // counted, never stored
  EXPECT_TRUE(text.full());
  EXPECT_EQ(text.size(), 4 + (std::size_t{1} << 30));
}

}  // namespace
}  // namespace base
