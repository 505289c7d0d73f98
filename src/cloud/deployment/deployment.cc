/*
 * Supplies the hosts, endpoints and scopes of one deployment and builds names from them. Get
 * prefers a linked test override and otherwise returns values compiled in from the
 * HALVANE_DEPLOYMENT_* macros. ServiceMTLSHost and Scope call Get each time and so follow an
 * override, while FillUniverseDomain and ServiceHostTemplate depend on their arguments alone.
 */
#include "cloud/deployment/deployment.h"

namespace cloud::deployment {

// Defined only by the test library (deployment/testing); in a program that does not link it the
// weak reference stays null and the built-in values are the only ones.
const Values* OverrideForTesting() __attribute__((weak));

namespace {

// Must not call Get, ServiceMTLSHost or Scope: they can lead back here while the static is still
// being initialised, which is undefined behaviour. The mutual-TLS endpoints are therefore joined
// from the macros directly.
const Values& BuiltIn() {
  // Built once, on first use, and never deleted, so references from Get stay valid even while
  // other statics are destroyed at exit.
  static const Values* const values = new Values{
      .default_universe_domain = HALVANE_DEPLOYMENT_DEFAULT_UNIVERSE_DOMAIN,
      .sts_host_template = HALVANE_DEPLOYMENT_STS_HOST_TEMPLATE,
      // The workload-identity audiences name this host ("//iam.<domain>/..."), so it is fixed.
      .iam_host_template = "iam.UNIVERSE_DOMAIN",
      .iam_credentials_host_template = HALVANE_DEPLOYMENT_IAM_CREDENTIALS_HOST_TEMPLATE,
      .mtls_domain = HALVANE_DEPLOYMENT_MTLS_DOMAIN,
      .regional_endpoint_domain = HALVANE_DEPLOYMENT_REGIONAL_ENDPOINT_DOMAIN,
      .regional_endpoint_sandbox_domain = HALVANE_DEPLOYMENT_REGIONAL_ENDPOINT_SANDBOX_DOMAIN,
      .token_url = HALVANE_DEPLOYMENT_TOKEN_URL,
      .mtls_token_url = HALVANE_DEPLOYMENT_MTLS_TOKEN_URL,
      .auth_url = HALVANE_DEPLOYMENT_AUTH_URL,
      .scope_prefix = HALVANE_DEPLOYMENT_SCOPE_PREFIX,
      .metadata_probe_address = std::string(kMetadataIP),
      .metadata_dns_name = HALVANE_DEPLOYMENT_METADATA_DNS_NAME,
      .metadata_user_agent_token = HALVANE_DEPLOYMENT_METADATA_USER_AGENT_TOKEN,
      .credentials_help_url = HALVANE_DEPLOYMENT_CREDENTIALS_HELP_URL,
      .aws_sts_host_template = HALVANE_DEPLOYMENT_AWS_STS_HOST_TEMPLATE,
      .storage_host_label = HALVANE_DEPLOYMENT_STORAGE_HOST_LABEL,
      .kms_host_label = HALVANE_DEPLOYMENT_KMS_HOST_LABEL,
      .storage_endpoint_template =
          "https://" + ServiceHostTemplate(HALVANE_DEPLOYMENT_STORAGE_HOST_LABEL) + "/storage/v1/",
      .storage_mtls_endpoint = "https://" + std::string(HALVANE_DEPLOYMENT_STORAGE_HOST_LABEL) + "." +
                               HALVANE_DEPLOYMENT_MTLS_DOMAIN + "/storage/v1/",
      .kms_endpoint_template = ServiceHostTemplate(HALVANE_DEPLOYMENT_KMS_HOST_LABEL) + ":443",
      .kms_mtls_endpoint =
          std::string(HALVANE_DEPLOYMENT_KMS_HOST_LABEL) + "." + HALVANE_DEPLOYMENT_MTLS_DOMAIN + ":443",
      .storage_user_agent_token = HALVANE_DEPLOYMENT_STORAGE_USER_AGENT_TOKEN,
      .storage_span_prefix = HALVANE_DEPLOYMENT_STORAGE_SPAN_PREFIX,
      .messaging_host = HALVANE_DEPLOYMENT_MESSAGING_HOST,
      .runtime_version = HALVANE_DEPLOYMENT_RUNTIME_VERSION,
      .runtime_version_prefix = HALVANE_DEPLOYMENT_RUNTIME_VERSION_PREFIX,
      .root_cas_pem = std::nullopt,
  };
  return *values;
}

}  // namespace

const Values& Get() {
  // Tests the function's address, which is null when the test library is not linked; calling it
  // then would crash. A linked override may still return null, and the built-in values apply.
  if (OverrideForTesting) {
    if (const Values* v = OverrideForTesting()) return *v;
  }
  return BuiltIn();
}

std::string FillUniverseDomain(std::string_view host_template, std::string_view universe_domain) {
  std::string out(host_template);
  // Text without the placeholder comes back unchanged, so a fixed "address:port" can serve as a
  // template.
  if (const auto at = out.find(kUniverseDomainPlaceholder); at != std::string::npos) {
    out.replace(at, kUniverseDomainPlaceholder.size(), universe_domain);
  }
  return out;
}

std::string ServiceHostTemplate(std::string_view label) {
  std::string out(label);
  out.push_back('.');
  out.append(kUniverseDomainPlaceholder);
  return out;
}

// Overriding mtls_domain changes this result but not storage_mtls_endpoint or kms_mtls_endpoint,
// which are strings of their own.
std::string ServiceMTLSHost(std::string_view label) {
  std::string out(label);
  out.push_back('.');
  out.append(Get().mtls_domain);
  return out;
}

std::string Scope(std::string_view name) {
  // A copy, so appending leaves the shared value alone. No separator is added; the prefix has to
  // end with its own.
  std::string out = Get().scope_prefix;
  out.append(name);
  return out;
}

std::string CloudPlatformScope() { return Scope("cloud-platform"); }

}  // namespace cloud::deployment
