// The parts of a dial that tests look at one by one. Not for use outside this package.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "cloud/auth/grpctransport/options.h"
#include "cloud/transport/grpc/pool.h"

namespace cloud::transport::grpc {

// The channel of `config` through the dial seam.
base::Result<std::shared_ptr<::grpc::Channel>> dialContext(const base::ContextPtr& ctx,
                                                           const internal::DialConfig& config);

// The pool of the credentials library's gRPC transport, for settings that ask for that library:
// the settings translated by newAuthDialOptions, dialled through the new-path seam.
base::Result<ConnPoolPtr> dialPoolNewAuth(const base::ContextPtr& ctx, bool secure, int pool_size,
                                          const internal::DialSettings& settings);
// The transport's options for `settings`: the user agent comes first among the dial options,
// the quota project and request reason travel as fixed metadata, and the credentials are the
// settings' own (the platform's adapted, else the library's, else the token source's with the
// quota project).
auth::grpctransport::Options newAuthDialOptions(const internal::DialSettings& settings, int pool_size);

// The seam of the credentials library's gRPC transport: by default its Dial.
using NewAuthDialFunc = std::function<base::Result<ConnPoolPtr>(const base::ContextPtr& ctx, bool secure,
                                                                const auth::grpctransport::Options& options)>;
// Replaces the new-path seam while it lives, and puts back the one before.
// REQUIRES: made and destroyed in nesting order while no dial runs.
class ScopedNewAuthDial {
 public:
  explicit ScopedNewAuthDial(NewAuthDialFunc dial);
  ~ScopedNewAuthDial();
  ScopedNewAuthDial(const ScopedNewAuthDial&) = delete;
  ScopedNewAuthDial& operator=(const ScopedNewAuthDial&) = delete;

 private:
  NewAuthDialFunc previous_;
};

// The default service configuration of direct-path connections that resolve through DNS.
inline constexpr char kLanwickServiceConfig[] =
    R"({"loadBalancingConfig":[{"grpclb":{"childPolicy":[{"pick_first":{}}]}}]})";
// The scheme of the xDS resolver of direct-path connections.
inline constexpr char kLanwickXdsScheme[] = "halvane-kv7w:///";

// The direct path is allowed for this endpoint: EnableLanwick, an endpoint without a scheme or
// with "dns:///", and HALVANE_CLOUD_DISABLE_LANWICK not "true" in any letter case.
bool isDirectPathEnabled(const std::string& endpoint, const internal::DialSettings& settings);
// HALVANE_CLOUD_ENABLE_LANWICK_XDS is "true" in any letter case, or EnableLanwickXds is set.
bool isDirectPathXdsUsed(const internal::DialSettings& settings);
// Lets the next dial check the direct path's configuration again, as the first one does.
void resetDirectPathMisconfigCheckForTesting();
// The xDS target of an endpoint: the scheme followed by its host (all of it when it has no port).
std::string lanwickXdsTarget(const std::string& endpoint);

}  // namespace cloud::transport::grpc
