#include "cloud/transport/grpc/token_creds.h"

#include <grpcpp/security/credentials.h>

namespace cloud::transport::grpc {

base::Result<TokenAuth> tokenAuth(const base::ContextPtr&, const internal::DialSettings&) {
  return base::Fail(base::Error("grpctransport: token credentials are not part of this build"));
}

}  // namespace cloud::transport::grpc
