// A client call's handling of one response frame over arbitrary response headers and payloads.
// The first input byte sets up the call and the frame: bit 0 the connection is secure (the test
// protocol), bit 1 the call asks for integrity, bit 2 for privacy, bit 3 the frame is signed, bit
// 4 encrypted, bit 5 the reply may be decoded partially; then a chunk of header bytes (an
// RPC_Response; undecodable bytes give an empty header) and a chunk of payload. The frame is
// written by a server connection and read by the client's, as a backend's reader would read it,
// and handed to a prepared unary call. Whatever arrives, a call whose status is not OK has
// ended: it does not keep waiting.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/os/socket.h"
#include "base/status/init.h"
#include "fuzz/fuzz_input.h"
#include "rpc/call/call.h"
#include "rpc/client/client_response.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/testing/null_channel.h"
#include "rpc/testing/test_auth.h"
#include "rpc/wire/framing.h"

namespace {

std::shared_ptr<rpc::conn> makeConn(base::os::SocketHandle fd, rpc::Side side, bool secure) {
  rpc::connInit in;
  in.side = side;
  in.socket = cloud::transport::ssa::netconn::NewSocketConn(fd);
  in.tag = "fuzz";
  in.security = std::make_shared<rpc::testing::TestAuth>(secure ? "test" : "");
  return rpc::conn::make(std::move(in));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool inited = [] {
    base::status::Init();
    rpc::rpcstatus::Init();
    return true;
  }();
  (void)inited;
  fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.Byte();
  const bool secure = (mode & 1) != 0;
  const base::ByteView headerBytes = input.Chunk();
  const base::ByteView payload = input.Chunk();

  rpc::RPC_Response hdr;
  if (!hdr.ParseFromArray(headerBytes.data(), static_cast<int>(headerBytes.size()))) hdr.Clear();
  hdr.set_type(rpc::RPC_Request::REQUEST);
  hdr.set_id(1);

  const auto fds = base::os::SocketPair();
  if (!fds) std::abort();
  std::shared_ptr<rpc::conn> server = makeConn(fds->first, rpc::Side::kServer, secure);
  std::shared_ptr<rpc::conn> client = makeConn(fds->second, rpc::Side::kClient, secure);
  {
    rpc::MessagePtr m = rpc::msgalloc(0);
    m->signed_ = secure && (mode & 8) != 0;
    m->encrypted = secure && (mode & 16) != 0;
    const rpc::writeRPCResp res =
        rpc::writeRPC(server.get(), nullptr, *m, &hdr, payload, nullptr, nullptr, 0, nullptr, 0);
    if (!res.st.is_null()) {
      server->close();
      client->close();
      return 0;  // a header the writer refuses never reaches a client
    }
  }
  rpc::ResponseHeaderPtr resp = rpc::newResponseHeader();
  rpc::readRPCReq read = rpc::startReadRPC(*client, *resp);

  static rpc::testing::NullChannel channel("fuzz:1");
  std::shared_ptr<rpc::netAddrConn> nc = rpc::netAddrConn::make(channel, "fuzz:1", nullptr, nullptr);
  if (!nc->lock()) std::abort();
  nc->install(client);
  nc->unlock();

  static const rpc::MethodDesc md;
  rpc::Call call;
  call.service = "S";
  call.method_name = "M";
  call.md = &md;
  call.id = 1;
  call.signed_ = (mode & 2) != 0;
  call.encrypted = (mode & 4) != 0;
  call.allow_partial_unverified_lazy = (mode & 32) != 0;
  call.reply = std::make_unique<rpc::RPC_TracedRequest>();

  if (!read.err) {
    rpc::callEvent ev;
    ev.kind = 1;
    ev.msg = std::move(read.msg);
    ev.n = read.n;
    ev.resp = std::move(resp);
    ev.nc = nc.get();
    const bool keepWaiting = rpc::handleResponse(call, *nc, ev);
    std::lock_guard lock(call.mu);
    if (keepWaiting && !call.status.ok()) std::abort();
  }
  nc->close(base::status::Status(rpc::rpcstatus::RPCSpace(), rpc::rpcstatus::kUnreachable, "done"));
  server->close();
  return 0;
}
