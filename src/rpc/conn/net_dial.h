// netDial: the plain dial operation of a backend connection, used when the channel has none of
// its own. It opens a stream socket to a "tcp" ("host:port", "[v6]:port") or "unix" (a socket
// path) address and ignores the QoS class. Blocking; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "cloud/transport/ssa/netconn/netconn.h"

namespace rpc {

// A failed network operation: "dial <net> <addr>: <cause>". Dial failures carry it, so that the
// connect-error hook can be told the address.
struct netOpError : base::ErrorDetail {
  std::string op;
  std::string net;
  std::string addr;
};

base::Result<std::unique_ptr<cloud::transport::ssa::netconn::Conn>> netDial(const std::string& network,
                                                                             const std::string& address,
                                                                             std::uint8_t qos);

}  // namespace rpc
