/*
 * Builds the appliance's address and opens a plaintext gRPC channel to it, handing the channel
 * back only once it is connected; a context that has already ended fails without any wait.
 */
#include "offline/external/attest/client/connect.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>

#include "base/format.h"
#include "offline/external/attest/proto/channel_arguments.h"

namespace offline::external::attest::client {
namespace {

constexpr base::Duration kStep = std::chrono::milliseconds(100);

}  // namespace

std::string Target(std::string_view ip) {
  if (ip.find(':') != std::string_view::npos && ip.find('[') == std::string_view::npos) {
    return base::Sprintf("[%s]:%d", ip, kAppliancePort);
  }
  return base::Sprintf("%s:%d", ip, kAppliancePort);
}

base::Result<std::shared_ptr<grpc::Channel>> ClientConn(const base::ContextPtr& ctx, const std::string& target) {
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), proto::ApplianceChannelArguments());
  // Waits in short steps so that cancelling the context ends the wait as well as its deadline.
  while (!ctx->Err()) {
    base::Duration step = kStep;
    // The last step shrinks to the time left: with 30 ms remaining it waits 30 ms, not 100. The
    // remainder comes from the context's own clock, while gRPC is given a system-clock time.
    if (auto deadline = ctx->Deadline()) step = std::min(step, *deadline - ctx->clock()->Now());
    if (channel->WaitForConnected(std::chrono::system_clock::now() + step)) return channel;
  }
  return base::Fail(base::Errorf("connecting to the appliance: %v", ctx->Err()));
}

}  // namespace offline::external::attest::client
