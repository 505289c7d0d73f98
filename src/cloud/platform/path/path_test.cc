#include "cloud/platform/path/path.h"

#include <gtest/gtest.h>

namespace cloud::platform::path {
namespace {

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

}  // namespace
}  // namespace cloud::platform::path
