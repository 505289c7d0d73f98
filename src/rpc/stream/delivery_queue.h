// rpc::LegacyDeliveryQueue: where a caller receives the messages of a call whose method answers
// with a stream of responses (a legacy server-streaming call made through Client::InternalCall).
//
// The call's stream sender (stream_sender.h) offers each message in the order received, from a
// task of its own; the call path closes the queue on every way out of the call, after the last
// offer. Implementations are thread-safe: Offer and Close may run on different threads than the
// caller's reading.
#pragma once

#include <memory>

#include "base/signal/signal.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc {

class LegacyDeliveryQueue {
 public:
  virtual ~LegacyDeliveryQueue() = default;
  // Offers `msg` and waits until the queue takes it (then `msg` is moved out) or `stop` closes.
  // Returns whether the queue took it.
  virtual bool Offer(std::unique_ptr<google::protobuf::Message>& msg, const base::Signal& stop) = 0;
  // No message follows.
  virtual void Close() = 0;
};

}  // namespace rpc
