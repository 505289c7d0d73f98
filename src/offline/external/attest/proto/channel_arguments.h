// The arguments of the gRPC channel to the appliance: responses of up to 1 GiB are accepted
// (the appliance's artefacts and event logs exceed gRPC's default of 4 MiB). Any thread.
#pragma once

#include <grpcpp/support/channel_arguments.h>

namespace offline::external::attest::proto {

inline constexpr int kMaxReceiveMessageSize = 1 << 30;

grpc::ChannelArguments ApplianceChannelArguments();

}  // namespace offline::external::attest::proto
