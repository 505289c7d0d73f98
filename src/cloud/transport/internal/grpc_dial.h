// What a gRPC dial is made of, and the options that callers add to it.
//
// A dial option edits the configuration of one dial; the transport applies the caller's options
// after its own, in order, and then creates the channel from what they left (NewChannel).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

namespace grpc {
class Channel;
namespace experimental {
class ClientInterceptorFactoryInterface;
}
}  // namespace grpc

namespace cloud::transport::internal {

struct DialConfig {
  // The channel's target ("host:port", or a resolver's URI).
  std::string target;
  std::shared_ptr<::grpc::ChannelCredentials> credentials;
  ::grpc::ChannelArguments args;
  // Client interceptors of every call on the channel, outermost first.
  std::vector<std::shared_ptr<::grpc::experimental::ClientInterceptorFactoryInterface>> interceptors{};
};

using GRPCDialOption = std::function<void(DialConfig&)>;

// The channel `config` describes, with its interceptors (if any).
std::shared_ptr<::grpc::Channel> NewChannel(const DialConfig& config);

}  // namespace cloud::transport::internal
