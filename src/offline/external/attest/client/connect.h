// The connection to the appliance's attestation service: gRPC without transport security.
//
// Called from the tool's one thread; the channel itself may be used from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace grpc {
class Channel;
}

namespace offline::external::attest::client {

inline constexpr int kAppliancePort = 8081;

// "<ip>:8081"; an IPv6 literal (it holds ':' and no brackets) is bracketed first.
std::string Target(std::string_view ip);

// Dials `target` and blocks until the channel is ready or `ctx` ends. Replies of up to 1 GiB
// are accepted. Failure: "connecting to the appliance: <cause>".
base::Result<std::shared_ptr<grpc::Channel>> ClientConn(const base::ContextPtr& ctx, const std::string& target);

}  // namespace offline::external::attest::client
