// The frame read path over arbitrary bytes: frames are read one after another until one fails.
// The first input byte picks the header kind (bit 0: response instead of request) and whether the
// target rewrites each preamble's check word to match its lengths (bit 1), so that inputs reach
// the header and body checks. A frame's buffer must never hold much more than the bytes the input
// supplies, whatever lengths a preamble announces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/status/init.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/testing/framing_peer.h"
#include "rpc/wire/frame.h"
#include "rpc/wire/framing.h"

namespace {

void FixPreambles(base::Bytes& in) {
  std::size_t at = 0;
  while (at + rpc::kPreambleLen <= in.size()) {
    const std::uint32_t h = rpc::LoadLE32(in.data() + at), b = rpc::LoadLE32(in.data() + at + 4);
    rpc::WritePreamble(std::span(in).subspan(at, rpc::kPreambleLen), h, b);
    at += rpc::kPreambleLen + std::size_t{h} + b;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool inited = [] {
    base::status::Init();
    rpc::rpcstatus::Init();
    return true;
  }();
  (void)inited;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  base::Bytes in(data + 1, data + size);
  if ((mode & 2) != 0) FixPreambles(in);
  const std::size_t supplied = in.size();
  rpc::testing::TestConn conn(rpc::Side::kServer);
  conn.reader.Reset(std::move(in));
  rpc::RPC_Request request;
  rpc::RPC_Response response;
  google::protobuf::Message& header =
      (mode & 1) != 0 ? static_cast<google::protobuf::Message&>(response) : request;
  for (;;) {
    rpc::readRPCReq start = rpc::startReadRPC(conn, header);
    auto done = rpc::finishReadRPC(conn, header, std::move(start.msg), start.n, start.err);
    if (!done) break;
    const rpc::message& m = **done;
    if (m.hd.PayLen != static_cast<int>(m.pay.size()) || !m.hd.Pay || m.hd.Pay->size() != m.pay.size()) std::abort();
  }
  // The buffer grows with what arrives: a first 64 KiB, then twice the bytes read.
  if (conn.reader.largestRead() > std::max<std::size_t>(64 * 1024, 2 * supplied)) std::abort();
  return 0;
}
