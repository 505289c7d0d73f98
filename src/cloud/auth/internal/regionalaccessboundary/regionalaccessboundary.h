// regionalaccessboundary: the set of cloud regions a credential may be used from, looked up once
// per credential in the background and attached to API requests as "x-allowed-locations".
//
// A DataProvider wraps a credential's TokenProvider: every token it hands out carries the provider
// under headers::kRegionalAccessBoundaryProviderKey, and the transports' header setters ask it for
// the value to send (GetHeaderValue). The lookup never delays or fails an API call: until fresh
// data is held, requests go out without the header; data is kept for six hours and refreshed in
// its last hour; a failed lookup is answered with a randomised cool-down that doubles up to six
// hours.
//
// The feature is off unless HALVANE_AUTH_TRUST_BOUNDARY_ENABLED is "true" or "1" (any letter
// case), read once per process.
//
// Thread-safe: DataProvider and the config providers may be used from any number of threads. A
// lookup runs as a detached task that holds the provider's shared state, so it may outlive the
// provider.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/auth/internal/headers/headers.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/auth/internal/retry/retry.h"
#include "cloud/auth/internal/universe_domain.h"
#include "cloud/auth/token.h"
#include "cloud/platform/http/client.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::internal::regionalaccessboundary {

// Whether the feature is on; evaluated once per process.
bool IsRegionalAccessBoundaryEnabled();

// Where a credential's boundary is looked up, and the universe it belongs to.
class ConfigProvider {
 public:
  virtual ~ConfigProvider() = default;
  // The lookup URL.
  virtual base::Result<std::string> GetRegionalAccessBoundaryEndpoint(const base::ContextPtr& ctx) const = 0;
  // The credential's universe domain (never empty on success).
  virtual base::Result<std::string> GetUniverseDomain(const base::ContextPtr& ctx) const = 0;
};
using ConfigProviderPtr = std::shared_ptr<const ConfigProvider>;

// Service-account keys, impersonated service accounts and external accounts that impersonate
// one: the account's allowed locations.
class ServiceAccountConfig final : public ConfigProvider {
 public:
  // An empty `universe_domain` means the default universe domain.
  ServiceAccountConfig(std::string service_account_email, std::string universe_domain)
      : email_(std::move(service_account_email)), universe_domain_(std::move(universe_domain)) {}
  base::Result<std::string> GetRegionalAccessBoundaryEndpoint(const base::ContextPtr& ctx) const override;
  base::Result<std::string> GetUniverseDomain(const base::ContextPtr& ctx) const override;

 private:
  const std::string email_;
  const std::string universe_domain_;
};

// The config of an external account without impersonation, from its audience: a workload
// identity pool ("//iam.<domain>/projects/<number>/locations/<l>/workloadIdentityPools/<pool>/
// providers/<p>") or a workforce pool ("//iam.<domain>/locations/<l>/workforcePools/<pool>/
// providers/<p>"). A non-empty `universe_domain` must be the audience's own.
base::Result<ConfigProviderPtr> NewExternalAccountConfigProvider(std::string_view audience,
                                                                 std::string_view universe_domain);

// Credentials of the VM metadata server: the allowed locations of the VM's default service
// account, in the VM's universe.
class HVRKConfigProvider final : public ConfigProvider {
 public:
  // `universe_domain_provider` and its metadata client should not be null; when one is, every
  // call fails.
  explicit HVRKConfigProvider(std::shared_ptr<const ComputeUniverseDomainProvider> universe_domain_provider)
      : universe_domain_provider_(std::move(universe_domain_provider)) {}
  // The e-mail address is read from the metadata server until a read succeeds, then kept.
  base::Result<std::string> GetRegionalAccessBoundaryEndpoint(const base::ContextPtr& ctx) const override;
  // Read once and kept for the provider's life, a failure included, except a failure that came
  // with the end of the caller's own context.
  base::Result<std::string> GetUniverseDomain(const base::ContextPtr& ctx) const override;

 private:
  const std::shared_ptr<const ComputeUniverseDomainProvider> universe_domain_provider_;
  mutable std::mutex sa_mu_;  // not held during the metadata read
  mutable std::string sa_email_;  // guarded by sa_mu_; empty until read
  mutable std::mutex ud_mu_;  // held during the read, so concurrent first callers share it
  mutable std::optional<base::Result<std::string>> ud_;  // guarded by ud_mu_
};

// What a DataProvider takes from outside besides its collaborators; tests replace them.
struct ProviderOptions {
  // Times expiries and cool-downs, and is the clock of the lookups' contexts.
  std::shared_ptr<const base::Clock> clock = base::RealClock();
  // The uniform source of the cool-downs and of the lookups' back-off; null: retry::UniformDraw.
  retry::Draw draw = nullptr;
};

class DataProvider final : public TokenProvider,
                           public headers::RegionalAccessBoundaryProvider,
                           public std::enable_shared_from_this<DataProvider> {
 public:
  // The base token, or its error unchanged. The token is a copy whose Metadata is a copy of the
  // base token's (or a new map) with this provider under kRegionalAccessBoundaryProviderKey.
  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override;

  // The header value for a request to `target` (a URL or an endpoint) made with `token`; empty
  // when no header is to be sent. Never fails and never waits for the network: when no fresh
  // data is held, or it is in its last hour, it starts one background lookup with `token` unless
  // one runs or a cool-down lasts. Targets on the regional-endpoint domains and the IAM, IAM
  // credentials and security token service hosts get nothing and start nothing; a credential
  // outside the default universe never gets a header.
  std::string GetHeaderValue(const base::ContextPtr& ctx, std::string_view target,
                             const auth::Token& token) const override;

  // Blocks until no lookup runs. For tests and orderly shutdown; never called by the header path.
  void AwaitLookups() const;

  struct State;  // shared with the background lookups; defined in the .cc
  explicit DataProvider(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// A provider over `base_provider`; fails when `client`, `config` or `base_provider` is null. A null `logger` is the
// environment-controlled logger on standard error.
base::Result<std::shared_ptr<DataProvider>> NewProvider(std::shared_ptr<const platform::http::Client> client,
                                                        ConfigProviderPtr config,
                                                        ::cloud::transport::hurm::internallog::LoggerPtr logger,
                                                        std::shared_ptr<const TokenProvider> base_provider,
                                                        ProviderOptions options = {});

// The lookup request: GET `url` with the token as "Authorization", retried as the retry package
// says but not for 500, 502, 503 or 504 once the next pause would end more than 60 seconds (on
// the context's clock) after the first send. A null `logger` drops everything; `draw` and `sleep`
// replace the back-off's random source and the pause (tests).
using SleepFunc = std::function<base::Error(const base::ContextPtr& ctx, base::Duration pause)>;
base::Result<RegionalAccessBoundaryData> FetchRegionalAccessBoundaryData(
    const base::ContextPtr& ctx, const std::shared_ptr<const platform::http::Client>& client, std::string_view url,
    const auth::Token* token, const ::cloud::transport::hurm::internallog::LoggerPtr& logger, retry::Draw draw = nullptr,
    const SleepFunc& sleep = retry::Sleep);

}  // namespace cloud::auth::internal::regionalaccessboundary
