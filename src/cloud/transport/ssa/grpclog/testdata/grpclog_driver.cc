// Writes one info line and one verbose line through the facade, then runs a retry loop that
// succeeds at once (whose one line is verbose); what appears is up to GRPC_VERBOSITY.
#include "base/context.h"
#include "cloud/transport/ssa/grpclog/grpclog.h"
#include "cloud/transport/ssa/retry/retry.h"

int main() {
  namespace ssa = cloud::transport::ssa;
  ssa::grpclog::Infof("agent info line %d", 7);
  ssa::grpclog::VInfof("agent verbose line %q", "v");
  ssa::retry::Run(base::Background(), [] { return base::Error(); });
  return 0;
}
