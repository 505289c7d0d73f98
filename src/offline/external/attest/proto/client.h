// The RemoteAttestation client: one unary gRPC call per method, to the path
// "/" + service name + "/" + method on the given channel.
//
// Every call is fail-fast (it fails at once when the connection is not ready) and ends by the
// context's deadline. Calls neither retry nor log; each returns a new response or the call's
// status error (base/grpcstatus) unchanged. The client is immutable after construction and the
// channel is thread-safe, so calls may come from several threads at once.
#pragma once

#include <memory>
#include <string>

#include "offline/external/attest/proto/remote_attestation.h"

namespace grpc {
class ChannelInterface;
}  // namespace grpc

namespace offline::external::attest::proto {

using RemoteAttestationClient = RemoteAttestation;

// A client that names the service `service_name` in every path (the tool uses kFullServiceName).
// The channel should be made with ApplianceChannelArguments (channel_arguments.h).
std::unique_ptr<RemoteAttestationClient> NewRemoteAttestationClient(
    std::shared_ptr<grpc::ChannelInterface> channel, std::string service_name);

}  // namespace offline::external::attest::proto
