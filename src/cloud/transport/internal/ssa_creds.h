// The secure session agent's credentials as the endpoint choice asks for them: gRPC transport
// credentials whose handshakes the agent carries out, and the TLS dialer of HTTP transports,
// each for the agent at one address.
//
// This build does not carry the agent's credentials yet: NewSSAClientCreds fails (so gRPC keeps
// plain TLS and its ordinary endpoint) and the dialer fails every dial, naming what is missing.
// Both are safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace grpc {
class ChannelCredentials;
}

namespace cloud::transport::internal {

// Sets up the TLS of a new HTTP connection to `address` ("host:port") on `network` through the
// agent; an error fails the request.
using DialTLSContextFunc =
    std::function<base::Error(const base::ContextPtr& ctx, std::string_view network, std::string_view address)>;

base::Result<std::shared_ptr<::grpc::ChannelCredentials>> NewSSAClientCreds(const std::string& ssa_address);

DialTLSContextFunc NewSSADialTLSContextFunc(const std::string& ssa_address);

}  // namespace cloud::transport::internal
