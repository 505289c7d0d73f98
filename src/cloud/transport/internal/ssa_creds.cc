/*
 * Agent-backed connections end in an error here, but at different moments: asking for gRPC
 * credentials fails at once, while asking for a dialer succeeds and the error comes from calling
 * the returned function.
 */
#include "cloud/transport/internal/ssa_creds.h"

#include <grpcpp/security/credentials.h>

#include "base/format.h"

namespace cloud::transport::internal {

base::Result<std::shared_ptr<grpc::ChannelCredentials>> NewSSAClientCreds(const std::string&) {
  return base::Fail(base::Error("ssa: agent-backed gRPC credentials are not supported by this runtime"));
}

DialTLSContextFunc NewSSADialTLSContextFunc(const std::string& ssa_address) {
  // The address is captured by copy, since the returned function can outlive the caller's string.
  return [ssa_address](const base::ContextPtr&, std::string_view, std::string_view address) -> base::Error {
    return base::Errorf("ssa: dialing %s through the secure session agent at %s is not supported by this build",
                        address, ssa_address);
  };
}

}  // namespace cloud::transport::internal
