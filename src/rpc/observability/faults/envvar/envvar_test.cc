/*
 * Checks how a boolean is read from an environment variable with one table of values and defaults,
 * then the text of a parse failure. Each row sets or unsets the same process-wide variable before
 * reading it, so the rows have to run one after another.
 */
#include "rpc/observability/faults/envvar/envvar.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/env.h"

namespace rpc::observability::faults::envvar {
namespace {

TEST(BoolFromEnvTest, ParsesTheLowerCasedValue) {
  const struct {
    const char* value;  // nullptr: unset
    bool def;
    bool ok;
    bool want;
  } cases[] = {
      {nullptr, true, true, true}, {nullptr, false, true, false}, {"TRUE", false, true, true},
      {"F", true, true, false},     {"tRuE", false, true, true},   {"1", false, true, true},
      {"", true, false, false},     {"yes", false, false, false},
  };
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      base::UnsetEnv("BOOL_FROM_ENV_TEST");
    } else {
      base::SetEnv("BOOL_FROM_ENV_TEST", c.value);
    }
    // The default stands in for an unset variable, not for a bad value: the empty string fails
    // even with a default of true.
    auto got = BoolFromEnv("BOOL_FROM_ENV_TEST", c.def);
    ASSERT_EQ(got.has_value(), c.ok) << (c.value ? c.value : "(unset)");
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << (c.value ? c.value : "(unset)");
    }
  }
  base::SetEnv("BOOL_FROM_ENV_TEST", "yes");
  EXPECT_EQ(BoolFromEnv("BOOL_FROM_ENV_TEST", false).error().message(),
            "strconv.ParseBool: parsing \"yes\": invalid syntax");
  // Only the whole name counts.
  EXPECT_TRUE(*BoolFromEnv("BOOL_FROM_ENV", true));
  base::UnsetEnv("BOOL_FROM_ENV_TEST");
}

}  // namespace
}  // namespace rpc::observability::faults::envvar
