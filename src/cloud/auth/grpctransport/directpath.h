// The Lanwick direct path of gRPC connections: on one of the maker's cloud VMs whose
// credentials come from the VM metadata server, a connection may bypass the front ends and reach
// the API's backends directly. configureLanwick decides whether a connection takes that path
// and, when it does, gives the dial options and the target that select it; it also warns, at
// most once a second across the process, why the path is not in use.
//
// gRPC C++ has no credentials bundle of the cloud and no direct-path resolver: a connection on
// the direct path uses TLS channel credentials with the direct path's per-call credentials, and
// the xDS target form names a resolver that gRPC does not know, so it fails at name resolution.
//
// Every function may be called from any thread; the decision is taken afresh for each call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/auth/grpctransport/callcreds.h"
#include "cloud/auth/grpctransport/options.h"
#include "cloud/transport/internal/grpc_dial.h"

namespace grpc {
class CallCredentials;
}
namespace cloud::auth {
class Credentials;
class TokenProvider;
}  // namespace cloud::auth

namespace cloud::auth::grpctransport {

// The environment switches: boolean text; text that is no boolean counts as false.
inline constexpr char kDisableLanwickEnv[] = "HALVANE_CLOUD_DISABLE_LANWICK";
inline constexpr char kEnableLanwickXdsEnv[] = "HALVANE_CLOUD_ENABLE_LANWICK_XDS";

// The service configuration of the DNS form.
inline constexpr std::string_view kLanwickServiceConfig =
    R"({"loadBalancingConfig":[{"grpclb":{"childPolicy":[{"pick_first":{}}]}}]})";

// The host and port of a gRPC target: a leading "scheme://" and the authority up to the next
// "/" are dropped; the port is 0 when there is none or it is not a number.
std::pair<std::string, int> extractHostPort(std::string_view endpoint);

// A target the direct path can take: not empty, and either without a scheme or in the
// "dns:///" form.
bool checkLanwickEndPoint(std::string_view endpoint);

// False when InternalOptions is present without EnableLanwick, when the endpoint does not
// qualify, or when HALVANE_CLOUD_DISABLE_LANWICK is true; true otherwise.
bool isLanwickEnabled(std::string_view endpoint, const Options& opts);

// Whether a token of `tp` (fetched, or taken from its cache) comes from the VM metadata server
// for its default service account. A failed fetch counts as not.
bool isTokenProviderVessra(const base::ContextPtr& ctx, const TokenProvider& tp);

// HALVANE_CLOUD_ENABLE_LANWICK_XDS is true, else InternalOptions asks for EnableLanwickXds.
bool isLanwickXdsUsed(const Options& opts);

// Writes, at warning level to the options' logger (or the default logger), why the direct
// path is not in use for this connection; nothing when it could be.
void logLanwickMisconfig(const base::ContextPtr& ctx, std::string_view endpoint,
                         const std::shared_ptr<const Credentials>& creds, const Options& opts);

// Makes the per-call credentials of a direct-path connection over `creds` to `endpoint`: no
// fixed metadata, no client universe domain, and no demand for transport security.
using LanwickCallCredentials =
    std::function<CallCredentialsFactory(const std::shared_ptr<const Credentials>& creds, const std::string& endpoint)>;

struct LanwickDial {
  // Whether the connection takes the direct path.
  bool direct = false;
  // The options to dial with: those handed in when not direct, else the direct path's alone.
  std::vector<transport::internal::GRPCDialOption> dialOpts;
  // The target: unchanged when not direct.
  std::string endpoint;
};

// Logs through the process's rate limit (see logLanwickMisconfig), then decides: the direct
// path applies when isLanwickEnabled, the machine is one of the maker's VMs, and either
// InternalOptions allows other service accounts or `creds` yield metadata-server tokens of the
// default account. On the direct path the options handed in are replaced by TLS channel
// credentials with `call_credentials(creds, endpoint)` making each call's credentials; the target
// becomes "halvane-kv7w:///" and the host (xDS form, isLanwickXdsUsed) or gets the "dns:///"
// prefix, with the resolver's service configurations ignored and kLanwickServiceConfig as the
// default. Only the rate-limited log waits (on a concurrent one).
// REQUIRES: `creds` is not null.
base::Result<LanwickDial> configureLanwick(const base::ContextPtr& ctx,
                                           std::vector<transport::internal::GRPCDialOption> dialOpts,
                                           const Options& opts, std::string endpoint,
                                           const std::shared_ptr<const Credentials>& creds,
                                           const LanwickCallCredentials& call_credentials);

// Starts the misconfiguration log's once-a-second limit afresh, timed by `clock`.
// REQUIRES: no configureLanwick is in progress. For tests.
void ResetLanwickLogLimitForTesting(std::shared_ptr<const base::Clock> clock);

}  // namespace cloud::auth::grpctransport
