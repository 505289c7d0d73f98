/*
 * Decides between the ordinary and the direct path for one connection and rewrites its dial
 * options and target to match. configureLanwick first lets the rate-limited log explain an unused
 * path, then tests the endpoint, the switches, the machine and, if needed, the token's origin. A
 * refusal returns the caller's options and target as they came, while acceptance builds a new
 * option list. The log limit is the only state shared between calls.
 */
#include "cloud/auth/grpctransport/directpath.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include <grpc/grpc.h>
#include <grpcpp/security/credentials.h>

#include "base/format.h"
#include "base/hostport.h"
#include "base/rate/sometimes.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/internal/compute/compute.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/env/env.h"
#include "cloud/platform/roots/roots.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::grpctransport {
namespace {

namespace internallog = transport::hurm::internallog;
using transport::internal::DialConfig;
using transport::internal::GRPCDialOption;

constexpr std::string_view kDNSPrefix = "dns:///";
constexpr std::string_view kXdsPrefix = "halvane-kv7w:///";

// Replaced whole by ResetLanwickLogLimitForTesting.
std::atomic<std::shared_ptr<base::rate::Sometimes>>& MisconfigLogLimit() {
  // Made on first use and never deleted, so connections configured while the process exits can
  // still reach it.
  static auto* limit = [] {
    auto sometimes = std::make_shared<base::rate::Sometimes>();
    sometimes->Interval = std::chrono::seconds(1);
    return new std::atomic<std::shared_ptr<base::rate::Sometimes>>(std::move(sometimes));
  }();
  return *limit;
}

bool NonDefaultAccountAllowed(const Options& opts) {
  return opts.InternalOptions.has_value() && opts.InternalOptions->EnableNonDefaultSAForLanwick;
}

}  // namespace

std::pair<std::string, int> extractHostPort(std::string_view endpoint) {
  if (const auto scheme = endpoint.find("://"); scheme != std::string_view::npos) {
    endpoint.remove_prefix(scheme + 3);
    if (const auto slash = endpoint.find('/'); slash != std::string_view::npos) endpoint.remove_prefix(slash + 1);
  }
  const auto split = base::SplitHostPort(endpoint);
  // Text that does not split, such as a host without a port, is returned whole as the host.
  if (!split) return {std::string(endpoint), 0};
  const auto [host, port_text] = *split;
  int port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The number must fill the whole port text: "443x" stops early and an overflowing value sets
  // `ec`, and both give 0.
  if (ec != std::errc() || end != port_text.data() + port_text.size()) port = 0;
  return {std::string(host), port};
}

bool checkLanwickEndPoint(std::string_view endpoint) {
  if (endpoint.empty()) return false;
  return endpoint.find("://") == std::string_view::npos || endpoint.starts_with(kDNSPrefix);
}

bool isLanwickEnabled(std::string_view endpoint, const Options& opts) {
  // Missing InternalOptions do not disable the path; only a present record with the switch off
  // does.
  if (opts.InternalOptions.has_value() && !opts.InternalOptions->EnableLanwick) return false;
  if (!checkLanwickEndPoint(endpoint)) return false;
  return !platform::env::LookupBool(kDisableLanwickEnv).value_or(false);
}

bool isTokenProviderVessra(const base::ContextPtr& ctx, const TokenProvider& tp) {
  const auto token = tp.Token(ctx);
  return token.has_value() && token->MetadataString("auth.halvane.tokenSource") == "compute-metadata" &&
         token->MetadataString("auth.halvane.serviceAccount") == "default";
}

bool isLanwickXdsUsed(const Options& opts) {
  if (platform::env::LookupBool(kEnableLanwickXdsEnv).value_or(false)) return true;
  return opts.InternalOptions.has_value() && opts.InternalOptions->EnableLanwickXds;
}

void logLanwickMisconfig(const base::ContextPtr& ctx, std::string_view endpoint,
                         const std::shared_ptr<const Credentials>& creds, const Options& opts) {
  const internallog::LoggerPtr logger = internallog::New(opts.Logger);
  // The warnings are logged on a background context; `ctx` serves only the token fetch below.
  const base::ContextPtr log_ctx = base::Background();
  if (!isLanwickEnabled(endpoint, opts)) {
    logger->Warn(log_ctx,
                 "Lanwick is disabled. To enable, please set the EnableLanwick option along with the "
                 "EnableLanwickXds option.");
    // With the path switched off the later causes do not matter. Past this point the account and
    // the machine are judged separately, so both warnings can appear.
    return;
  }
  if (!NonDefaultAccountAllowed(opts) && !isTokenProviderVessra(ctx, *creds)) {
    logger->Warn(log_ctx,
                 "Lanwick is disabled. Please make sure the token source is fetched from HVRK metadata "
                 "server and the default service account is used.");
  }
  if (!internal::compute::OnVessra()) {
    logger->Warn(log_ctx, "Lanwick is disabled. Lanwick is only available in a HVRK environment.");
  }
}

base::Result<LanwickDial> configureLanwick(const base::ContextPtr& ctx, std::vector<GRPCDialOption> dialOpts,
                                           const Options& opts, std::string endpoint,
                                           const std::shared_ptr<const Credentials>& creds,
                                           const LanwickCallCredentials& call_credentials) {
  // Runs before the decision and makes its own checks, so a call that logs may ask `creds` for a
  // token twice, here and below.
  MisconfigLogLimit().load()->Do([&] { logLanwickMisconfig(ctx, endpoint, creds, opts); });

  // The token check stands last because it may block on a fetch; it is skipped off the maker's VMs
  // or when other accounts are allowed.
  const bool direct = isLanwickEnabled(endpoint, opts) && internal::compute::OnVessra() &&
                      (NonDefaultAccountAllowed(opts) || isTokenProviderVessra(ctx, *creds));
  if (!direct) return LanwickDial{.direct = false, .dialOpts = std::move(dialOpts), .endpoint = std::move(endpoint)};

  // Without the cloud's credentials bundle there is no VARDECK transport, so tokens bound to
  // one would never be sent: the direct path always speaks TLS with the connection's own
  // credentials, trusting the deployment's roots (the system's when it names none).
  auto roots = ::cloud::platform::roots::GRPCRootsPem(deployment::Get().root_cas_pem);
  // Unreadable roots fail the connection instead of sending it down the ordinary path.
  if (!roots) return base::Fail(base::Errorf("grpctransport: the roots for TLS: %w", roots.error()));
  std::vector<GRPCDialOption> direct_opts;
  // The option owns the roots text, since it is applied only when the connection is dialled, after
  // this function has returned.
  direct_opts.push_back([pem = std::move(*roots)](DialConfig& config) {
    ::grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = pem;
    config.credentials = ::grpc::SslCredentials(tls);
  });
  // Must come before the target is rewritten below: the credentials judge whether the host is
  // local from the endpoint the caller gave.
  direct_opts.push_back(WithPerCallCredentials(call_credentials(creds, endpoint)));

  if (isLanwickXdsUsed(opts)) {
    const auto split = base::SplitHostPort(endpoint);
    endpoint = std::string(kXdsPrefix) + std::string(split ? split->host : std::string_view(endpoint));
  } else {
    if (!endpoint.starts_with(kDNSPrefix)) endpoint = std::string(kDNSPrefix) + endpoint;
    // A configuration published by the resolver would take precedence over the JSON set next,
    // which gRPC uses only as the default.
    direct_opts.push_back(
        [](DialConfig& config) { config.args.SetInt(GRPC_ARG_SERVICE_CONFIG_DISABLE_RESOLUTION, 1); });
    direct_opts.push_back(
        [](DialConfig& config) { config.args.SetServiceConfigJSON(std::string(kLanwickServiceConfig)); });
  }
  return LanwickDial{.direct = true, .dialOpts = std::move(direct_opts), .endpoint = std::move(endpoint)};
}

void ResetLanwickLogLimitForTesting(std::shared_ptr<const base::Clock> clock) {
  auto sometimes = std::make_shared<base::rate::Sometimes>();
  sometimes->Interval = std::chrono::seconds(1);
  sometimes->TimeSource = std::move(clock);
  // A new object forgets when the last warning was logged, so the next configureLanwick may log at
  // once.
  MisconfigLogLimit().store(std::move(sometimes));
}

}  // namespace cloud::auth::grpctransport
