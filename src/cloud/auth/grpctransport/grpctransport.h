// grpctransport: gRPC connections to one cloud API on the credentials library's own transport.
// Dial chooses the endpoint and the transport security (TLS, with a client certificate when
// one is in use), attaches per-call credentials (a token of the credentials with the
// quota project, or an API key, and the fixed metadata; see callcreds.h), may switch the
// connection to the direct path, adds telemetry and the caller's dial options, and hands back a
// pool of one or several connections (pool.h). Connections are made without waiting: each is
// set up by the first call that needs it.
//
// Client certificates are read once, as PEM, when a connection is made (gRPC takes the key
// itself), so a certificate whose key lives in the certificate signer cannot be used here; nor
// can the local secure session agent, whose credentials gRPC channels cannot take: a choice
// that names it fails the dial.
//
// Dial writes into the caller's options (see below), so one Options must not be dialled from
// two threads at once; the pools it returns may be used from any thread.
#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "cloud/auth/grpctransport/options.h"
#include "cloud/auth/grpctransport/pool.h"
#include "cloud/transport/internal/grpc_dial.h"

namespace grpc {
class Channel;
}

namespace cloud::auth::grpctransport {

// PoolSize connections (one for 0 or 1), each through the whole of dial, credential detection
// included; with `secure` off every connection is plaintext (unless the direct path replaces
// its security) and the per-call credentials ask for no transport security. Writes into
// `opts`: ClientCertProvider becomes the certificate source the choice uses (null when none),
// and the quota project goes into Metadata (when one was given) unless "X-hlvn-user-project"
// is there. Errors: "grpctransport: opts required to be non-nil", "grpctransport:
// DisableAuthentication is incompatible with options that set or detect credentials" (unless
// InternalOptions.SkipValidation), "grpctransport: remote-signer client keys are not supported
// for gRPC connections", "grpctransport: connections through the secure session agent are not
// supported" (secure connections only), and those of the choice, detection, the quota project and the direct
// path; when one of several dials fails, the connections already made are closed first.
base::Result<std::shared_ptr<GRPCClientConnPool>> Dial(const base::ContextPtr& ctx, bool secure, Options* opts);

// One connection for `opts` (see Dial).
base::Result<std::shared_ptr<::grpc::Channel>> dial(const base::ContextPtr& ctx, bool secure, Options& opts);

// Creates the channel of a finished dial configuration: by default gRPC's custom channel with
// the configuration's interceptors.
using NewChannelFunc = std::function<base::Result<std::shared_ptr<::grpc::Channel>>(
    const base::ContextPtr& ctx, const transport::internal::DialConfig& config)>;
// Replaces the channel creation while it lives, and puts back the one before.
// REQUIRES: made and destroyed in nesting order while no dial runs. For tests.
class ScopedNewChannelForTesting {
 public:
  explicit ScopedNewChannelForTesting(NewChannelFunc f);
  ~ScopedNewChannelForTesting();
  ScopedNewChannelForTesting(const ScopedNewChannelForTesting&) = delete;
  ScopedNewChannelForTesting& operator=(const ScopedNewChannelForTesting&) = delete;

 private:
  NewChannelFunc previous_;
};

}  // namespace cloud::auth::grpctransport
