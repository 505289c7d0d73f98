// What a gRPC dial is made of, and the options that callers add to it.
//
// A dial option edits the configuration of one dial; the transport applies the caller's options
// after its own, in order, and then creates the channel from what they left.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

namespace cloud::transport::internal {

struct DialConfig {
  // The channel's target ("host:port", or a resolver's URI).
  std::string target;
  std::shared_ptr<::grpc::ChannelCredentials> credentials;
  ::grpc::ChannelArguments args;
};

using GRPCDialOption = std::function<void(DialConfig&)>;

}  // namespace cloud::transport::internal
