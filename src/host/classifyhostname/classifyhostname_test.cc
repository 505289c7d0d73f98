/*
 * Checks the host classification against tables of names and domains. The inputs are put together
 * from the labels that deployment::Get() returns, so the tables follow the configured values
 * instead of fixed names. The last test swaps those values and expects the answers to change with
 * them.
 */
#include "host/classifyhostname/classifyhostname.h"

#include <gtest/gtest.h>

#include <cctype>

#include "host/deployment/deployment.h"
#include "host/deployment/testing/values.h"

namespace host::classifyhostname {
namespace {

using host::locality::Host;

// Covers both routes through ClassifyHostname: names that prodhostname recognises are judged by
// the domain it gives, the others by the text after the first ".".
TEST(ClassifyHostnameTest, HostNames) {
  const deployment::Values& v = deployment::Get();
  const std::string corp = "corp." + v.company_label + ".com";
  const struct {
    std::string name;
    Host::Kind kind;
  } cases[] = {
      {"abc12", Host::PROD},  // the default production domain
      {"abc12." + corp, Host::CORP},
      {"abc12." + corp + ".", Host::CORP},
      {"abc12." + corp + ":8080", Host::CORP},
      {"web." + corp + ":8080", Host::CORP},  // no production name: the text after the first "."
      {"localhost", Host::UNKNOWN},
      {"web", Host::UNKNOWN},
      {"abc12.", Host::UNKNOWN},  // a production name whose domain is only "."
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyHostname(c.name), c.kind) << c.name;
}

// Feeds domains straight to ClassifyDomainName, which reads labels from the right.
TEST(ClassifyHostnameTest, Domains) {
  const deployment::Values& v = deployment::Get();
  const std::string company = "." + v.company_label + ".com";
  const std::string prod = ".prod" + company;
  const std::string shard = ".shard." + v.short_top_level_label;
  std::string upper_prod = "ZONE" + prod;
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (char& c : upper_prod) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string domain;
    Host::Kind kind;
  } cases[] = {
      {"net.in." + v.short_top_level_label, Host::CORP},
      {"roam.internal", Host::CORP},
      {"com", Host::UNKNOWN},
      {"corp" + company, Host::CORP},
      {"x.corp" + company + ".", Host::CORP},
      {v.employee_label + ".com", Host::CORP},
      {"a.b." + v.employee_label + ".com", Host::CORP},
      {"other.com", Host::UNKNOWN},
      {v.company_label + ".com", Host::UNKNOWN},
      {prod.substr(1), Host::PROD},
      {"zone" + prod, Host::PROD},
      {"a." + v.platform_label + prod, Host::SKARROW},
      {v.marker_label + prod, Host::QUOSSEL},
      {v.marker_label + ".zone" + prod, Host::PROD},  // only the label next to prod counts
      {"a.b." + v.cluster_task_label + company, Host::OSTREL_TASK},
      {v.platform_label + ".l" + company, Host::SKARROW},
      {v.platform_label + "x.l" + company, Host::UNKNOWN},
      {"net" + company, Host::NET},
      {"x." + v.secondary_production_label + company, Host::KELMIR},
      {"other" + company, Host::UNKNOWN},
      {"zone.prod" + shard, Host::PROD},
      {v.platform_label + ".prod" + shard, Host::SKARROW},
      {"net" + shard, Host::NET},
      {"shard." + v.short_top_level_label, Host::UNKNOWN},
      {"in." + v.short_top_level_label, Host::UNKNOWN},
      {"x." + v.short_top_level_label, Host::UNKNOWN},
      {upper_prod, Host::PROD},
      {"zone" + prod + "..", Host::UNKNOWN},  // one final "." is ignored, not two
      {"", Host::UNKNOWN},
  };
  // For the entry ending in "..", dropping one "." leaves a domain that still ends in ".", so its
  // last label is empty and matches no top level.
  for (const auto& c : cases) EXPECT_EQ(ClassifyDomainName(c.domain), c.kind) << c.domain;
}

TEST(ClassifyHostnameTest, FollowsTheDeploymentsLabels) {
  // Copied before the swap, because Get() gives the new label afterwards.
  const std::string old_company = deployment::Get().company_label;
  deployment::Values local = deployment::Get();
  local.company_label = "othermaker";
  // Has to agree with company_label: "abc12" takes this domain, and it counts as production only
  // if its second label is the company's.
  local.default_production_domain = "prod.othermaker.com";
  deployment::testing::ScopedValues use(local);
  EXPECT_EQ(ClassifyDomainName("zone.prod.othermaker.com"), Host::PROD);
  EXPECT_EQ(ClassifyDomainName("zone.prod." + old_company + ".com"), Host::UNKNOWN);
  EXPECT_EQ(ClassifyHostname("abc12"), Host::PROD);
}

}  // namespace
}  // namespace host::classifyhostname
