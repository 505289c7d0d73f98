// The arguments of the gRPC channel to the appliance: responses of up to 1 GiB are accepted
// (the appliance's artefacts and event logs exceed gRPC's default of 4 MiB), and HTTP/2
// keepalive pings find a stopped or vanished appliance. Any thread.
#pragma once

#include <grpcpp/support/channel_arguments.h>

namespace offline::external::attest::proto {

inline constexpr int kMaxReceiveMessageSize = 1 << 30;
// A ping every 30 s, also without calls; the connection fails when one goes 20 s unanswered.
// An appliance's server must let pings that often through (see the test appliance).
inline constexpr int kKeepaliveTimeMs = 30'000;
inline constexpr int kKeepaliveTimeoutMs = 20'000;

grpc::ChannelArguments ApplianceChannelArguments();

}  // namespace offline::external::attest::proto
