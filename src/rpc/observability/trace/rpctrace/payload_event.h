// The payload events of per-call traces: one message of a call as a request trace keeps it, its
// bytes copied when they are short enough to print, else only its size.
//
// Events come from a process-wide pool and go back to it when their request trace lets them go
// (payloadRecycler). A page may still show an event that went back, so each event has its own
// reader/writer lock and the pool never frees one. Any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/bytes.h"
#include "debug/requestz/trace.h"
#include "rpc/observability/trace/rpctrace/facts.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc::observability::trace::rpctrace {

class payload final : public debug::requestz::Printable {
 public:
  // The message on one line of the text format when the bytes were kept ("(bad proto: <error>)"
  // when they do not parse), else "<full type name> [<size> bytes]".
  std::string String() const override;

  // The pool's buffer capacity at least; a kept buffer is not shrunk.
  static constexpr std::size_t kMinBuffer = 1024;

 private:
  friend std::shared_ptr<const payload> makePayload(const Payload& p, const google::protobuf::Message* type);
  friend void freePayload(const payload& event);

  mutable std::shared_mutex mu_;
  const google::protobuf::Message* typ_ = nullptr;  // guarded by mu_, as are raw_ and len_
  base::Bytes raw_;  // the copied bytes; its buffer survives reuse
  int len_ = 0;      // PayLen when the bytes were not copied
};

// Makes the pool; the first use makes it otherwise.
void makePayloadPool();
// An event for `p` from the pool: the bytes copied when they are present and PayLen is at most
// rpc_max_proto_print_length, else only the size.
std::shared_ptr<const payload> makePayload(const Payload& p, const google::protobuf::Message* type);
// Clears `event` (keeping its buffer) and puts it back into the pool.
void freePayload(const payload& event);
// The recycler of request traces: frees the value when it is a payload event.
void payloadRecycler(const debug::requestz::Value& value);

}  // namespace rpc::observability::trace::rpctrace
