/*
 * Runs a table of names through the one check.
 */
#include "host/validation/validation.h"

#include <gtest/gtest.h>

namespace host::validation {
namespace {

TEST(ValidationTest, IsValidClusterName) {
  // YUabcdefgh has ten letters, the longest allowed, and yuabcdefghi eleven; d-abcd has a good
  // length but a hyphen.
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"ab", true},      {"dc", false},     {"xx", true},    {"dcabcd", true},  {"abcdef", false},
      {"xxabcd", true},  {"abc", false},    {"ab1", false},  {"DC", false},     {"YUabcdefgh", true},
      {"yuabcdefghi", false}, {"", false},  {"a", false},    {"d-abcd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidClusterName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace host::validation
