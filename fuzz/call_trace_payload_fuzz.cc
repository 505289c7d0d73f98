// Feeds arbitrary bytes to the payload events of per-call traces, which keep a call's message
// and print it for the request-trace page. The first byte picks the message type (a descriptor,
// an Any, whose text form expands the message it names, or a Struct, which nests), the second
// shifts the payload's stated length against the bytes given (a peer's frame may disagree), the
// rest is the payload. An event prints as the message's text form, as "(bad proto: ...)" or as
// the type and size; an event put back in the pool and taken again prints the new payload only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/struct.pb.h>

#include "rpc/observability/trace/rpctrace/payload_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rpctrace = rpc::observability::trace::rpctrace;
  if (size < 2) return 0;
  const google::protobuf::Message* types[] = {&google::protobuf::FileDescriptorProto::default_instance(),
                                              &google::protobuf::Any::default_instance(),
                                              &google::protobuf::Struct::default_instance()};
  const google::protobuf::Message* type = types[data[0] % 3];
  const auto shift = static_cast<std::int8_t>(data[1]);
  const base::ByteView bytes(data + 2, size - 2);

  rpctrace::Payload p;
  p.Pay = bytes;
  p.PayLen = static_cast<int>(bytes.size()) + shift;
  p.WirePayLen = p.PayLen;
  p.WireLen = p.PayLen + 16;
  auto event = rpctrace::makePayload(p, type);
  const std::string text = event->String();
  rpctrace::freePayload(*event);

  rpctrace::Payload empty;
  empty.PayLen = 3;
  auto reused = rpctrace::makePayload(empty, type);
  if (reused->String() != type->GetTypeName() + " [3 bytes]") std::abort();
  rpctrace::freePayload(*reused);
  (void)text;
  return 0;
}
