// The server's channel options and the connection-failure notice over arbitrary payloads. The
// first input byte picks the security protocol (bit 0: the test protocol, else none), whether the
// frame arrived encrypted (bit 1), and the connection's starting payload-format ceiling (bits
// 2-4); the rest is the payload, handled as the reader hands a running connection's options
// frame over and decoded as a notice. Whatever the payload says, the connection's ceiling never
// rises, and it never falls below 0.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/log/log.h"
#include "base/os/socket.h"
#include "base/status/init.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/conn_options.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/testing/null_channel.h"
#include "rpc/testing/test_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool inited = [] {
    base::status::Init();
    rpc::rpcstatus::Init();
    return true;
  }();
  (void)inited;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const base::ByteView payload(data + 1, size - 1);

  const auto fds = base::os::SocketPair();
  if (!fds) std::abort();
  rpc::connInit in;
  in.socket = cloud::transport::ssa::netconn::NewSocketConn(fds->first);
  in.tag = "fuzz";
  in.security = std::make_shared<rpc::testing::TestAuth>((mode & 1) != 0 ? "test" : "");
  auto peer = cloud::transport::ssa::netconn::NewSocketConn(fds->second);
  std::shared_ptr<rpc::conn> c = rpc::conn::make(std::move(in));
  const std::int32_t start = (mode >> 2) & 7;
  c->maxSupportedCompressionFormat.store(start);

  static rpc::testing::NullChannel channel("fuzz:1");
  auto nc = rpc::netAddrConn::make(channel, "fuzz:1", nullptr, nullptr);
  (void)rpc::handleServerOptions(*nc, *c, payload, (mode & 2) != 0, nullptr);
  const std::int32_t after = c->maxSupportedCompressionFormat.load();
  if (after > std::max(start, 1) || after < 0) std::abort();

  (void)rpc::decodeConnectionFailureStatus(payload);
  return 0;
}
