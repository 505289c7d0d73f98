// protoraw::Message: a protocol-buffer message kept as its encoded bytes and never decoded, for
// code that hands bytes serialised once (the runtime's pre-built control headers) to anything
// that takes a message. Serialising copies the bytes out unchanged, parsing stores the input
// unchanged, merging appends.
//
// Its type is a fieldless proto2 message "Message" in a package of its own, described in a
// private descriptor pool that Init() builds: every byte of a raw message counts as unknown
// fields of that type. Naming a field or a oneof of it is a caller's fault that ends the process.
//
// A Message is a plain value: one thread at a time per object. Descriptor() and Init() may be
// called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
class OneofDescriptor;
}  // namespace google::protobuf

namespace rpc::observability::util::protoraw {

class Message {
 public:
  Message() = default;
  explicit Message(base::Bytes raw) : raw_(std::move(raw)) {}

  // The raw bytes.
  base::ByteView Bytes() const { return raw_; }
  // Drops the raw bytes.
  void Reset() { raw_.clear(); }
  // The text form: for bytes that are a valid sequence of wire-format fields, the text format of
  // those fields on one line (as unknown fields: "1: 1 2: 2"); for any other bytes, the bytes as
  // a double-quoted string with backslash escapes.
  std::string String() const;

  // The wire form.
  std::size_t ByteSizeLong() const { return raw_.size(); }
  // The raw bytes, unchanged (valid wire format or not).
  std::string SerializeAsString() const { return std::string(base::AsString(raw_)); }
  // Replaces the raw bytes with `wire`; always succeeds.
  void ParseFrom(base::ByteView wire) { raw_.assign(wire.begin(), wire.end()); }
  // Appends `wire`, or another raw message's bytes, to the raw bytes.
  void MergeFrom(base::ByteView wire) { raw_.insert(raw_.end(), wire.begin(), wire.end()); }
  void MergeFrom(const Message& other) { MergeFrom(other.Bytes()); }
  // Always true: a message without fields has no required ones.
  bool IsInitialized() const { return true; }

  // The reflective view: the type's descriptor (built by Init(), or here on first use).
  static const google::protobuf::Descriptor* Descriptor();
  // The type has no field or oneof that could be named: each of these ends the process with
  // "invalid field descriptor" (the oneof query with "invalid oneof descriptor").
  [[noreturn]] void Has(const google::protobuf::FieldDescriptor* field) const;
  [[noreturn]] void Clear(const google::protobuf::FieldDescriptor* field);
  [[noreturn]] void Get(const google::protobuf::FieldDescriptor* field) const;
  [[noreturn]] void Set(const google::protobuf::FieldDescriptor* field, base::ByteView value);
  [[noreturn]] void Mutable(const google::protobuf::FieldDescriptor* field);
  [[noreturn]] void NewField(const google::protobuf::FieldDescriptor* field) const;
  [[noreturn]] void WhichOneof(const google::protobuf::OneofDescriptor* oneof) const;

 private:
  base::Bytes raw_;
};

// Builds the type's descriptor (start-up); ends the process when the protocol-buffer runtime
// rejects it. Later calls do nothing.
void Init();

}  // namespace rpc::observability::util::protoraw
