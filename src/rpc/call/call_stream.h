// rpc::Stream: the stream of a streaming call as the call path and the per-call hooks see it,
// apart from the stream's implementation (rpc/stream/stream.h) so that the layers below streams
// can hold and ask a call's stream. Any thread.
#pragma once

#include <string>

#include "base/status/status.h"
#include "rpc/rpctypes/rpctypes.h"
#include "rpc/wire/message.h"

namespace rpc {

class StreamHeader;

// The framework's stream: the application's operations and the ones the call path uses.
class Stream : public rpctypes::Stream {
 public:
  // Records the remote address and peer once the call is on a connection.
  virtual void initPeer(std::string raddr, rpctypes::Peer peer) = 0;
  // The receive path of one incoming frame (the header may be none; `msg` is taken). Returns
  // whether receiving is over.
  virtual bool recvIncoming(const StreamHeader* sh, MessagePtr msg) = 0;
  // The frames of this stream carry no stream header (legacy server streaming).
  virtual void setLegacyStreamWireFormat() = 0;
  // Whether they do; takes no lock, so that it may be asked under either side's call lock.
  virtual bool legacyStreamWireFormat() const = 0;
  // The abort status; null while the stream is not aborted.
  virtual base::status::Status abortStatus() const = 0;
};

}  // namespace rpc
