// The arguments of the gRPC channel to the appliance: responses of up to 1 GiB are accepted
// (the appliance's artefacts and event logs exceed gRPC's default of 4 MiB), and HTTP/2
// keepalive pings find a stopped or vanished appliance during a call, no more often than a gRPC
// server on its default policy accepts them. Any thread.
#pragma once

#include <grpcpp/support/channel_arguments.h>

namespace offline::external::attest::proto {

inline constexpr int kMaxReceiveMessageSize = 1 << 30;

// A gRPC server on its default policy takes a ping as misbehaving when it comes less than 5
// minutes after the previous one while the server has sent nothing, or at any time while no call
// is open; after a few such pings it closes the connection (GOAWAY "too_many_pings"). An
// appliance's server cannot be assumed to be more lenient.
inline constexpr int kServerDefaultMinPingIntervalMs = 300'000;

// The channel pings only while a call waits for its answer, once the appliance has been silent
// this long: the server's interval and 10 s for timer slack and network jitter, so that no ping
// counts against the channel. The connection fails when a ping goes 20 s unanswered; with pings
// on, gRPC on Linux also makes those 20 s the TCP user time-out of its socket, so that data the
// appliance leaves unacknowledged that long fails the connection as well. Within the flow's
// 600 s at most one ping falls into a silence. A lost appliance ends the pending call with a
// transport error:
//  - stopped (its kernel still acknowledges), or gone from the link while the call waits for its
//    answer: by the ping, about 330 s after the appliance last sent anything;
//  - gone from the link between calls: the next request stays unacknowledged, 20 s (where gRPC
//    sets no user time-out, the ping's 330 s at most).
// The channel then connects again for a later call (the report), which against an appliance that
// is stopped or gone fails within gRPC's connect time-out of 20 s.
// The socket gets no TCP option of the tool's own (kernel keepalive probes, a shorter user
// time-out): the one way to reach the socket of a channel that gRPC dials, its socket mutator,
// cannot be built from gRPC's installed headers.
inline constexpr int kKeepaliveTimeMs = kServerDefaultMinPingIntervalMs + 10'000;
inline constexpr int kKeepaliveTimeoutMs = 20'000;
static_assert(kKeepaliveTimeMs > kServerDefaultMinPingIntervalMs);

grpc::ChannelArguments ApplianceChannelArguments();

}  // namespace offline::external::attest::proto
