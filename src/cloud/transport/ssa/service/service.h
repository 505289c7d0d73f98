// The process-wide cache of gRPC connections to secure session agents.
//
// One connection per agent address and connection security: plaintext, or one transport
// credentials object. A later request for the same address with other credentials gets a
// connection of its own, never one made with weaker (or other) security. The connections are
// made without waiting for them to be ready and live until the process ends: they are never
// closed, and the cache is never destroyed, so no exit-time destructor races gRPC's own
// shutdown.
//
// Safe from any thread; two first requests for one key make one connection.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace grpc {
class Channel;
class ChannelCredentials;
}  // namespace grpc

namespace cloud::transport::ssa::service {

// The connection to the agent at `address` (host:port or any gRPC target) secured by `creds`,
// or plaintext when `creds` is null. The cache keeps `creds` alive with its connection.
// `ctx` bounds nothing here: the connection is made without waiting.
base::Result<std::shared_ptr<grpc::Channel>> Dial(const base::ContextPtr& ctx, const std::string& address,
                                                  const std::shared_ptr<::grpc::ChannelCredentials>& creds);

}  // namespace cloud::transport::ssa::service
