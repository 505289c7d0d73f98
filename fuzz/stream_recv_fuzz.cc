// A stream's receive path over arbitrary frames, on the client or on the server side. The
// first bytes choose the side, the unit, a server's queue bound and the windows; then each
// frame is a stream header (a chunk that may not decode: then the frame has none) and a payload
// chunk. No message is taken, so the peer is granted nothing beyond its window: while the peer
// is token-limited, the messages queued must stay within that window (by one message's overrun
// under BYTEGRACE), and on the server their bytes within the bound (or be one message), whatever
// the peer declared.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "fuzz/fuzz_input.h"
#include "rpc/call/call.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/stream/stream.h"

namespace {

// Drops every frame the stream's sender writes.
class DiscardingWire final : public rpc::streamWire {
 public:
  base::Error writeStreamFrame(const rpc::StreamHeader&, const rpc::message*) override { return {}; }
  std::shared_ptr<rpc::conn> connection() const override { return nullptr; }
};

std::int64_t Window(std::uint8_t b) { return b == 0xff ? -1 : b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  rpc::streamConfig config;
  config.isServer = (mode & 1) != 0;
  config.tokenUnit = static_cast<rpc::rpctypes::TokenUnit>((mode >> 1) % 4);
  if (const int bound = mode >> 3; bound != 0) config.maxQueuedRecvBytes = static_cast<std::size_t>(bound) * 8;
  config.initialClientTokens = Window(in.Byte());
  config.initialServerTokens = Window(in.Byte());

  rpc::Call call;
  auto stream = std::make_shared<rpc::streamImpl>(call, std::make_unique<DiscardingWire>(), config);
  if (config.isServer) stream->setServerReady();
  for (int frames = 0; frames < 64 && !in.empty(); ++frames) {
    const base::ByteView headerBytes = in.Chunk();
    const base::ByteView payload = in.Chunk();
    rpc::StreamHeader sh;
    const bool hasHeader = sh.ParseFromArray(headerBytes.data(), static_cast<int>(headerBytes.size()));
    rpc::MessagePtr msg = rpc::msgalloc(payload.size());
    if (!payload.empty()) std::memcpy(msg->buf->data(), payload.data(), payload.size());
    msg->pay = base::ByteView(msg->buf != nullptr ? msg->buf->data() : nullptr, payload.size());
    bool over;
    if (config.isServer) {
      over = stream->recvIncoming(hasHeader ? &sh : nullptr, std::move(msg));
    } else {
      std::lock_guard lock(call.mu);
      over = stream->recvIncoming(hasHeader ? &sh : nullptr, std::move(msg));
    }
    const rpc::streamImpl::recvWindow w = stream->TestOnlyRecvWindow();
    if (w.peerUseTokens) {
      const std::int64_t overrun =
          w.unit == rpc::rpctypes::kTokenByteGrace ? static_cast<std::int64_t>(w.largest) : 0;
      if (w.queued > w.granted + overrun) std::abort();
    }
    if (config.isServer && w.queuedBytes > std::max(config.maxQueuedRecvBytes, w.largest)) std::abort();
    if (over) break;
  }
  return 0;
}
