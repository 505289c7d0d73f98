// deployment: the one home of the values that bind the cloud libraries to one deployment of the
// provider's cloud: its universe domain, the host templates of its services, its OAuth 2.0
// endpoints and scopes, the metadata server's names, and the runtime version the API-client
// headers report.
//
// Values the protocols fix (the metadata server's address, the "iam." host prefix that the
// workload-identity audiences spell out) are written here as they are. Every other value is a
// CMake cache value (HALVANE_DEPLOYMENT_*), so a release build is configured with the real
// deployment's values; the defaults are placeholders under the reserved ".invalid" domain, so a
// build made without them can never reach a real service by accident. Nothing in the
// environment changes them. Tests substitute them through deployment/testing/values.h.
//
// Host templates hold kUniverseDomainPlaceholder where the universe domain goes. Thread-safe:
// the values never change while the program runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace cloud::deployment {

inline constexpr std::string_view kUniverseDomainPlaceholder = "UNIVERSE_DOMAIN";
// The VM metadata server's fixed link-local address.
inline constexpr std::string_view kMetadataIP = "169.254.169.254";
// The key of the language runtime's pair in the API-client headers: "<key>/<runtime version>".
inline constexpr std::string_view kAPIClientRuntimeKey = "hvx-go";

struct Values {
  // The cloud's public API domain, used when neither the client nor the environment names one.
  std::string default_universe_domain;
  // Host templates of the security token service, the identity and access management service
  // and the IAM credentials service.
  std::string sts_host_template;
  std::string iam_host_template;
  std::string iam_credentials_host_template;
  // A service's API host is its label, ".", then the universe domain; its mutual-TLS host is its
  // label, ".", then this domain (mutual TLS exists in the default universe only).
  std::string mtls_domain;
  // The regional-endpoint domain and its sandbox variant.
  std::string regional_endpoint_domain;
  std::string regional_endpoint_sandbox_domain;
  // The OAuth 2.0 token endpoint, the same on the mutual-TLS host, and the authorization
  // endpoint.
  std::string token_url;
  std::string mtls_token_url;
  std::string auth_url;
  // OAuth scopes are this prefix followed by the scope's name ("cloud-platform").
  std::string scope_prefix;
  // The address the on-VM probe sends its request to and that the metadata server's DNS name
  // must resolve to: kMetadataIP (tests point it at a loopback "address:port").
  std::string metadata_probe_address;
  // The metadata server's fully qualified DNS name (with its final dot) and the product token
  // of the metadata client's User-Agent (followed by "/0.1" there).
  std::string metadata_dns_name;
  std::string metadata_user_agent_token;
  // The page that explains how to set up default credentials.
  std::string credentials_help_url;
  // AWS's regional security token service host, holding "{region}".
  std::string aws_sts_host_template;
  // Host labels of the object-storage and key-management services, and the messaging
  // service's host named in notification topics.
  std::string storage_host_label;
  std::string kms_host_label;
  // The object store's JSON API endpoint (a template holding UNIVERSE_DOMAIN) and the same on its
  // mutual-TLS host, both derived from its host label.
  std::string storage_endpoint_template;
  std::string storage_mtls_endpoint;
  // The key-management service's gRPC endpoint ("<host>:<port>", a template holding
  // UNIVERSE_DOMAIN) and the same on its mutual-TLS host, both derived from its host label.
  std::string kms_endpoint_template;
  std::string kms_mtls_endpoint;
  // The object-storage library's product token in its User-Agent ("<token>/<version>") and the
  // prefix of its tracing spans' names ("<prefix>.Object.Reader").
  std::string storage_user_agent_token;
  std::string storage_span_prefix;
  std::string messaging_host;
  // The version text of the runtime the system was built with, and the two-letter prefix of
  // its release form ("<prefix>1.2.3").
  std::string runtime_version;
  std::string runtime_version_prefix;
  // Set: the PEM certificates that HTTP transports and gRPC connections trust as their only
  // roots when their own options name none. Unset in every real deployment: the system's CA
  // store (gRPC's default roots).
  std::optional<std::string> root_cas_pem;
  // How long one token request may take, whole, on the HTTP clients the credentials library
  // builds for token requests; the same in every real deployment (tests that stall a token
  // endpoint shorten it).
  std::chrono::nanoseconds token_request_timeout = std::chrono::seconds(30);
};

// The deployment's values.
const Values& Get();

// The template with its first kUniverseDomainPlaceholder replaced by `universe_domain`.
std::string FillUniverseDomain(std::string_view host_template, std::string_view universe_domain);
// The host template of a service with this label: "<label>.UNIVERSE_DOMAIN".
std::string ServiceHostTemplate(std::string_view label);
// The mutual-TLS host of a service with this label.
std::string ServiceMTLSHost(std::string_view label);
// The OAuth scope of this name: the scope prefix followed by the name.
std::string Scope(std::string_view name);
// The scope every API accepts.
std::string CloudPlatformScope();

}  // namespace cloud::deployment
