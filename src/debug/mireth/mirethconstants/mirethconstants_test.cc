/*
 * Checks that the deployment's skipped-name pattern compiles under RE2 and that IsSkippedName
 * needs "/" or "Sent." directly before "BTI_".
 */
#include "debug/mireth/mirethconstants/mirethconstants.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include "host/deployment/deployment.h"

namespace debug::mireth::mirethconstants {
namespace {

TEST(MirethConstants, DeploymentPatternCompiles) {
  re2::RE2 pattern(host::deployment::Get().mireth_skipped_names, re2::RE2::Quiet);
  EXPECT_TRUE(pattern.ok()) << pattern.error();
}

// "BTI_" is the one alternative that every deployment's list has.
TEST(MirethConstants, SkippedAfterSlashOrSentAnywhere) {
  // "SentXBTI_Scan" fails because the dot is literal, and "/svc.Service/BTI" because the
  // underscore is missing; "Recv.Sent.BTI_" passes because the match need not start the name.
  const struct {
    std::string_view name;
    bool skipped;
  } cases[] = {
      {"/BTI_Scan", true},        {"Sent.BTI_Scan", true}, {"Recv.Sent.BTI_", true},
      {"BTI_Scan", false},        {"SentXBTI_Scan", false}, {"/svc.Service/BTI", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSkippedName(c.name), c.skipped) << c.name;
}

}  // namespace
}  // namespace debug::mireth::mirethconstants
