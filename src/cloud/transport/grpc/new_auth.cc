#include "cloud/transport/grpc/dial_internal.h"

namespace cloud::transport::grpc {

base::Result<ConnPoolPtr> dialPoolNewAuth(const base::ContextPtr&, bool, int, const internal::DialSettings&) {
  return base::Fail(base::Error("grpctransport: the credentials library's gRPC transport is not part of this build"));
}

}  // namespace cloud::transport::grpc
