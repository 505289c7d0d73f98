/*
 * Checks the compiled-in deployment values, the template helpers and the way a test override
 * replaces the values for a scope. The first test expects placeholder hosts under ".invalid", so
 * it passes only in a build that keeps those defaults. The override test relies on each
 * ScopedValues object restoring the previous values when its block ends.
 */
#include "cloud/deployment/deployment.h"

#include <gtest/gtest.h>

#include "cloud/deployment/testing/values.h"

namespace cloud::deployment {
namespace {

// The host of a URL or host template: what lies between "//" (if any) and the next "/" or ":".
std::string HostOf(std::string_view text) {
  if (auto at = text.find("//"); at != std::string_view::npos) text.remove_prefix(at + 2);
  return std::string(text.substr(0, text.find_first_of("/:")));
}

TEST(DeploymentTest, OpenValuesDefaultToReservedNames) {
  const Values& v = Get();
  const std::string universe = v.default_universe_domain;
  // Templates are filled before the check, as an unfilled one ends in the placeholder and not in
  // ".invalid". The metadata name loses its final dot for the same reason.
  const std::string hosts[] = {
      universe,
      FillUniverseDomain(v.sts_host_template, universe),
      FillUniverseDomain(v.iam_host_template, universe),
      FillUniverseDomain(v.iam_credentials_host_template, universe),
      FillUniverseDomain(ServiceHostTemplate(v.storage_host_label), universe),
      FillUniverseDomain(ServiceHostTemplate(v.kms_host_label), universe),
      ServiceMTLSHost(v.storage_host_label),
      HostOf(FillUniverseDomain(v.storage_endpoint_template, universe)),
      HostOf(v.storage_mtls_endpoint),
      HostOf(FillUniverseDomain(v.kms_endpoint_template, universe)),
      HostOf(v.kms_mtls_endpoint),
      v.regional_endpoint_domain,
      v.regional_endpoint_sandbox_domain,
      HostOf(v.token_url),
      HostOf(v.mtls_token_url),
      HostOf(v.auth_url),
      HostOf(v.scope_prefix),
      HostOf(CloudPlatformScope()),
      v.metadata_dns_name.substr(0, v.metadata_dns_name.size() - 1),
      HostOf(v.credentials_help_url),
      v.messaging_host,
  };
  for (const std::string& host : hosts) {
    EXPECT_TRUE(host.ends_with(".invalid")) << host;
  }
  EXPECT_TRUE(v.metadata_dns_name.ends_with(".invalid."));
  EXPECT_EQ(kMetadataIP, "169.254.169.254");
  EXPECT_EQ(v.metadata_probe_address, kMetadataIP);
  EXPECT_EQ(v.iam_host_template, "iam.UNIVERSE_DOMAIN");
  EXPECT_EQ(v.token_url.substr(v.token_url.rfind('/')), "/token");
  EXPECT_EQ(v.mtls_token_url.substr(v.mtls_token_url.rfind('/')), "/token");
  EXPECT_TRUE(v.auth_url.ends_with("/o/oauth2/auth"));
  EXPECT_TRUE(CloudPlatformScope().ends_with("/auth/cloud-platform"));
  EXPECT_NE(v.aws_sts_host_template.find("{region}"), std::string::npos);
  EXPECT_FALSE(v.root_cas_pem) << "a real deployment trusts the system's CA store";
  // The runtime version is in its release form: the two-letter prefix, then "1".
  ASSERT_EQ(v.runtime_version_prefix.size(), 2u);
  EXPECT_TRUE(v.runtime_version.starts_with(v.runtime_version_prefix + "1")) << v.runtime_version;
}

TEST(DeploymentTest, FillUniverseDomainReplacesTheFirstPlaceholderOnly) {
  EXPECT_EQ(FillUniverseDomain("sts.UNIVERSE_DOMAIN", "example.invalid"), "sts.example.invalid");
  // The second placeholder, here in the path, must survive.
  EXPECT_EQ(FillUniverseDomain("https://a.UNIVERSE_DOMAIN/UNIVERSE_DOMAIN/", "u.invalid"),
            "https://a.u.invalid/UNIVERSE_DOMAIN/");
  EXPECT_EQ(FillUniverseDomain("no.placeholder.invalid", "u.invalid"), "no.placeholder.invalid");
  EXPECT_EQ(ServiceHostTemplate("storage"), "storage.UNIVERSE_DOMAIN");
}

TEST(DeploymentTest, ATestRedirectsHostsThroughTheOverride) {
  // A copy of the string, still valid for the comparison after the overrides have come and gone.
  const std::string built_in = Get().sts_host_template;
  {
    Values local = Get();
    // Holds no placeholder, so filling in the universe domain leaves the address and port
    // untouched.
    local.sts_host_template = "127.0.0.1:8443";
    local.mtls_domain = "mtls.127.0.0.1.nip.invalid";
    testing::ScopedValues redirect(local);
    EXPECT_EQ(FillUniverseDomain(Get().sts_host_template, Get().default_universe_domain), "127.0.0.1:8443");
    EXPECT_EQ(ServiceMTLSHost("storage"), "storage.mtls.127.0.0.1.nip.invalid");
    {
      Values inner = Get();
      inner.token_url = "http://127.0.0.2:9000/token";
      testing::ScopedValues nested(inner);
      EXPECT_EQ(Get().token_url, "http://127.0.0.2:9000/token");
      EXPECT_EQ(Get().sts_host_template, "127.0.0.1:8443");
    }
    // Leaving the inner block ends only the inner override; the outer one lasts until its own
    // block closes.
    EXPECT_NE(Get().token_url, "http://127.0.0.2:9000/token");
  }
  EXPECT_EQ(Get().sts_host_template, built_in);
}

}  // namespace
}  // namespace cloud::deployment
