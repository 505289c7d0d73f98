/*
 * Maps a gRPC connection's options onto the input of internal::transport::ResolveDetectOptions,
 * which does the resolving.
 */
#include "cloud/auth/grpctransport/detect.h"

#include "cloud/auth/internal/transport/detect.h"

namespace cloud::auth::grpctransport {

credentials::DetectOptions resolveDetectOptions(const Options& opts) {
  internal::transport::DetectDefaults in;
  // Points into `opts`, so `in` must not outlive this call; null tells the resolver that the
  // caller gave no detection options.
  in.detect = opts.DetectOpts ? &*opts.DetectOpts : nullptr;
  if (const auto& io = opts.InternalOptions) {
    in.has_internal = true;
    in.enable_jwt_with_scope = io->EnableJWTWithScope;
    in.default_scopes = io->DefaultScopes;
    in.default_audience = io->DefaultAudience;
  }
  in.client_cert_source = opts.ClientCertProvider;
  in.logger = opts.Logger;
  return internal::transport::ResolveDetectOptions(in);
}

}  // namespace cloud::auth::grpctransport
