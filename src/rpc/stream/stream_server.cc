/*
 * Makes a server call's stream and gives it a wire that turns each frame the stream sends into a
 * stream response of the same call, along with the time since the call started.
 */
#include "rpc/stream/stream_server.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "rpc/call/call.h"
#include "rpc/conn/conn.h"
#include "rpc/core/service_desc.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/server/server_response.h"
#include "rpc/stream/stream.h"

namespace rpc {
namespace {

// Writes a server stream's frames as the call's stream responses.
class serverStreamWire final : public streamWire {
 public:
  explicit serverStreamWire(Call& call) : call_(call) {}

  base::Error writeStreamFrame(const StreamHeader& sh, const message* payload) override {
    // A frame without a message goes out with an empty body.
    const base::ByteView bytes = payload != nullptr ? payload->pay : base::ByteView();
    const auto elapsed = std::chrono::duration_cast<base::Duration>(base::RealClock()->Now() - call_.start);
    auto [buf, err] = sendResponse(call_, nullptr, bytes, elapsed, sh.end_of_data() || sh.end_of_stream(), &sh);
    return err;
  }

  std::shared_ptr<conn> connection() const override { return std::dynamic_pointer_cast<conn>(call_.conn); }

 private:
  Call& call_;
};

}  // namespace

std::shared_ptr<streamImpl> newServerStream(Call& call, const StreamDesc& sd) {
  auto s = std::make_shared<streamImpl>(call, std::make_unique<serverStreamWire>(call), streamConfigOf(sd, true));
  // Both fields change under call.mu, so a reader holding it sees them together. The pointer
  // stored in the call is raw: the returned shared_ptr is what owns the stream.
  std::lock_guard lock(call.mu);
  call.bidi_stream = s.get();
  call.bidi_streaming = true;
  return s;
}

}  // namespace rpc
