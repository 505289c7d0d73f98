/*
 * Checks the rules that the configured values must meet and the way a test replaces them. The
 * label checks run on whatever Get returns, so they apply to a release configuration as well as to
 * the defaults. The substitution checks nest two scopes and read Get again as each begins and
 * ends.
 */
#include "host/deployment/deployment.h"

#include <gtest/gtest.h>

#include <set>

#include "host/deployment/testing/values.h"

namespace host::deployment {
namespace {

// Host classification reads a domain label by label, so every maker label must be a single
// label that no other label (the fixed ones included) shares.
TEST(HostDeploymentTest, LabelsAreDistinctSingleLabels) {
  const Values& v = Get();
  const std::string labels[] = {v.company_label,   v.employee_label,     v.short_top_level_label,
                                v.platform_label,  v.marker_label,       v.cluster_task_label,
                                v.secondary_production_label};
  // Seeded with the fixed labels, so a configured label equal to "corp" fails the insert just as a
  // repeat among the configured ones does.
  std::set<std::string> seen = {"com", "corp", "prod", "net", "l", "in", "shard", "internal", "roam"};
  for (const std::string& label : labels) {
    EXPECT_FALSE(label.empty());
    EXPECT_EQ(label.find_first_of(".: "), std::string::npos) << label;
    EXPECT_TRUE(seen.insert(label).second) << label << " is used twice";
  }
  EXPECT_EQ(v.platform_label.size(), 2u);
  EXPECT_EQ(v.default_production_domain, "prod." + v.company_label + ".com");
  EXPECT_FALSE(v.host_naming_document.empty());
  EXPECT_FALSE(v.ip_ranges_help.empty());
  EXPECT_FALSE(v.debug_page_icon.empty());
}

TEST(HostDeploymentTest, ATestSubstitutesTheValues) {
  const std::string built_in = Get().company_label;
  {
    Values local = Get();
    local.company_label = "othermaker";
    testing::ScopedValues use(local);
    EXPECT_EQ(Get().company_label, "othermaker");
    {
      // Copied while the outer substitution is in force, so it carries "othermaker" along with the
      // new marker.
      Values inner = Get();
      inner.marker_label = "mk";
      testing::ScopedValues nested(inner);
      EXPECT_EQ(Get().marker_label, "mk");
      EXPECT_EQ(Get().company_label, "othermaker");
    }
    EXPECT_EQ(Get().company_label, "othermaker");
  }
  EXPECT_EQ(Get().company_label, built_in);
}

}  // namespace
}  // namespace host::deployment
