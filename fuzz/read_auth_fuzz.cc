// The authentication-message read over arbitrary bytes. The first input byte picks the
// connection-failure opt-in (bit 0) and whether the target rewrites each regular preamble's check
// word to match its lengths (bit 1), so that inputs reach the header checks. The frame buffer must
// never hold much more than the bytes the input supplies, whatever lengths a preamble announces,
// and a decoded message never comes from more bytes than were supplied.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/status/init.h"
#include "rpc/conn/auth_frames.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/testing/framing_peer.h"
#include "rpc/wire/frame.h"

namespace {

void FixRegularPreambles(base::Bytes& in) {
  std::size_t at = 0;
  while (at + rpc::kPreambleLen <= in.size()) {
    const std::uint32_t h = rpc::LoadLE32(in.data() + at), b = rpc::LoadLE32(in.data() + at + 4);
    if (h == rpc::kAuthMarker && b == rpc::kAuthMarker) return;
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
  if ((mode & 2) != 0) FixRegularPreambles(in);
  const std::size_t supplied = in.size();
  rpc::testing::ReplayReader reader(std::move(in));
  rpc::RPC_AuthMessage m;
  std::unique_ptr<rpc::ConnectionFailureStatus> notice;
  if (!rpc::readAuth(reader, "fuzz", (mode & 1) != 0, m, &notice) && m.ByteSizeLong() > supplied) std::abort();
  if (reader.largestRead() > std::max<std::size_t>(64 * 1024, 2 * supplied)) std::abort();
  return 0;
}
