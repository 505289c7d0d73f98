/*
 * Compares whole paths built from literal fields.
 */
#include "base/okadutil/okad.h"

#include <gtest/gtest.h>

namespace base::okadutil {
namespace {

// The rows cover lower-casing, a port without a task, a port that keeps its case ("RPC"), and a
// negative task number.
TEST(OKAD, String) {
  struct Case {
    OKAD okad;
    std::string path;
  };
  const Case cases[] = {
      {{"LC", "Oc", "Alice", "Web", std::nullopt, ""}, "/okad/lc/ostrel/oc/okad/alice/web"},
      {{"lc", "oc", "u", "Job", 7, ""}, "/okad/lc/ostrel/oc/okad/u/job/7"},
      {{"lc", "oc", "u", "Job", std::nullopt, "RPC"}, "/okad/lc/ostrel/oc/okad/u/job:RPC"},
      {{"lc", "oc", "u", "job", -1, "http"}, "/okad/lc/ostrel/oc/okad/u/job/-1:http"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.okad.String(), c.path);
}

}  // namespace
}  // namespace base::okadutil
