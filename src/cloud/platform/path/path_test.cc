/*
 * Checks Clean and Dir against tables of inputs and expected results, printing the input when a
 * row fails. The rows cover rooted and relative paths, since only relative ones may keep a leading
 * "..".
 */
#include "cloud/platform/path/path.h"

#include <gtest/gtest.h>

namespace cloud::platform::path {
namespace {

// In the longest row, abc and def are cancelled and the third ".." stays; ghi and jkl go the same
// way and leave another, so mno ends up behind "../../".
TEST(Clean, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},           {"abc", "abc"},         {"abc/def", "abc/def"}, {".", "."},
      {"..", ".."},        {"../..", "../.."},     {"../../abc", "../../abc"},
      {"/abc", "/abc"},    {"/", "/"},             {"abc/", "abc"},        {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},            {"//abc", "/abc"},      {"///abc", "/abc"},
      {"abc/./def", "abc/def"},                    {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},    {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},        {"abc/def/..", "abc"},
      {"abc/def/../..", "."},                      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},                  {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"}, {"abc/./../def", "def"}, {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Clean(c.in), c.want) << c.in;
    // Cleaning is idempotent.
    EXPECT_EQ(Clean(c.want), c.want) << c.want;
  }
}

// "x/" gives "x" because the element after its last slash is empty. "a//b/../c/d" is cut to
// "a//b/../c/" and then cleaned to "a/c".
TEST(Dir, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {".", "."},         {"/.", "/"},        {"/", "/"},           {"////", "/"},
      {"/foo", "/"},      {"x/", "x"},        {"abc", "."},       {"abc/def", "abc"},   {"a/b/.x", "a/b"},
      {"a/b/c.", "a/b"},  {"a/b/c.x", "a/b"}, {"/run/t/sock/x", "/run/t/sock"},   {"a//b/../c/d", "a/c"},
  };
  for (const Case& c : cases) EXPECT_EQ(Dir(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace cloud::platform::path
