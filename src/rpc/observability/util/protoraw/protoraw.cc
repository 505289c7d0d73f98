/*
 * Renders raw message bytes as text and builds the type's descriptor at run time from a file
 * description filled in by hand. The descriptor is built on the first request and shared from then
 * on; Init merely makes that request early. The reflective calls ignore their arguments and end
 * the process.
 */
#include "rpc/observability/util/protoraw/protoraw.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>

#include <climits>

#include "base/format.h"
#include "base/log/log.h"

namespace rpc::observability::util::protoraw {
namespace {

// The fieldless type, in a pool of its own so that its name can never clash with a generated
// message's.
const google::protobuf::Descriptor* BuildDescriptor() {
  // Never deleted, because the pool owns the descriptor handed out, which must stay valid for the
  // life of the process.
  static auto* pool = new google::protobuf::DescriptorPool();
  google::protobuf::FileDescriptorProto file;
  file.set_name("rpc/observability/util/protoraw/message.proto");
  file.set_package("protoraw");
  file.set_syntax("proto2");
  file.add_message_type()->set_name("Message");
  const google::protobuf::FileDescriptor* built = pool->BuildFile(file);
  if (built == nullptr) base::log::Fatal("protoraw: the protocol-buffer runtime rejected the raw message's descriptor");
  return built->message_type(0);
}

[[noreturn]] void InvalidField() { base::log::Fatal("invalid field descriptor"); }

}  // namespace

std::string Message::String() const {
  google::protobuf::UnknownFieldSet fields;
  // The parser takes an int length, so larger input skips it and is quoted below.
  if (raw_.size() <= INT_MAX && fields.ParseFromArray(raw_.data(), static_cast<int>(raw_.size()))) {
    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    std::string text;
    // Single-line printing leaves a space after the last field, which the loop below trims.
    if (printer.PrintUnknownFieldsToString(fields, &text)) {
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text;
    }
  }
  return base::Quote(base::AsString(raw_));
}

const google::protobuf::Descriptor* Message::Descriptor() {
  // A local static is initialised once even when threads race, so BuildDescriptor runs a single
  // time.
  static const google::protobuf::Descriptor* descriptor = BuildDescriptor();
  return descriptor;
}

void Message::Has(const google::protobuf::FieldDescriptor*) const { InvalidField(); }
void Message::Clear(const google::protobuf::FieldDescriptor*) { InvalidField(); }
void Message::Get(const google::protobuf::FieldDescriptor*) const { InvalidField(); }
void Message::Set(const google::protobuf::FieldDescriptor*, base::ByteView) { InvalidField(); }
void Message::Mutable(const google::protobuf::FieldDescriptor*) { InvalidField(); }
void Message::NewField(const google::protobuf::FieldDescriptor*) const { InvalidField(); }
void Message::WhichOneof(const google::protobuf::OneofDescriptor*) const {
  base::log::Fatal("invalid oneof descriptor");
}

// Asking at start-up makes a rejected descriptor fail there, not at first use.
void Init() { Message::Descriptor(); }

}  // namespace rpc::observability::util::protoraw
