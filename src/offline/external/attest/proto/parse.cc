#include "offline/external/attest/proto/parse.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/message.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/support/slice.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

namespace offline::external::attest::proto {
namespace {

namespace pb = google::protobuf;

constexpr std::uint32_t kReservedFieldSize = 1 << 20;
constexpr std::size_t kTrimStep = 32 << 20;

// The wire types of the protocol-buffer encoding that this walk steps over.
enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// Gives field `number` of `msg`, when it is a singular string or bytes field and `len` is
// long, storage of that size; the parse clears the field but keeps its storage.
void Reserve(pb::Message& msg, int number, std::uint32_t len) {
  if (len < kReservedFieldSize) return;
  const pb::FieldDescriptor* field = msg.GetDescriptor()->FindFieldByNumber(number);
  if (field == nullptr || field->is_repeated() ||
      (field->type() != pb::FieldDescriptor::TYPE_BYTES && field->type() != pb::FieldDescriptor::TYPE_STRING)) {
    return;
  }
  std::string storage;
  storage.reserve(len);
  msg.GetReflection()->SetString(&msg, field, std::move(storage));
}

// Walks the top-level fields of `buffer` without reading their contents and reserves the
// long ones. It stops quietly at anything unexpected: the parse itself judges the bytes.
void ReserveLongFields(grpc::ByteBuffer* buffer, pb::Message& msg) {
  grpc::ProtoBufferReader reader(buffer);
  if (!reader.status().ok()) return;
  pb::io::CodedInputStream in(&reader);
  while (const std::uint32_t tag = in.ReadTag()) {
    std::uint64_t scalar = 0;
    std::uint32_t len = 0;
    switch (tag & 7) {
      case kVarint:
        if (!in.ReadVarint64(&scalar)) return;
        break;
      case kFixed64:
        if (!in.ReadLittleEndian64(&scalar)) return;
        break;
      case kFixed32:
        if (!in.Skip(4)) return;
        break;
      case kLengthDelimited:
        if (!in.ReadVarint32(&len) || buffer->Length() - in.CurrentPosition() < len) return;
        Reserve(msg, static_cast<int>(tag >> 3), len);
        if (!in.Skip(static_cast<int>(len))) return;
        break;
      default:
        return;
    }
  }
}

// The received slices as one stream that drops each slice once the parse has moved past it
// (a stream's earlier buffers are not used after the next call) and hands freed memory back
// to the system in steps.
class ReleasingReader final : public pb::io::ZeroCopyInputStream {
 public:
  explicit ReleasingReader(grpc::ByteBuffer* buffer) {
    if (!buffer->Dump(&slices_).ok()) {
      status_ = grpc::Status(grpc::StatusCode::INTERNAL, "Couldn't initialize byte buffer reader");
    }
    buffer->Clear();
  }

  // Not ok, as gRPC's reader, when the buffer could not be read.
  const grpc::Status& status() const { return status_; }

  bool Next(const void** data, int* size) override {
    if (backed_up_ > 0) {
      const grpc::Slice& s = slices_[next_ - 1];
      *data = s.begin() + (s.size() - backed_up_);
      *size = static_cast<int>(backed_up_);
      count_ += backed_up_;
      backed_up_ = 0;
      return true;
    }
    if (next_ > 0) Release(slices_[next_ - 1]);
    if (next_ == slices_.size()) return false;
    const grpc::Slice& s = slices_[next_++];
    *data = s.begin();
    *size = static_cast<int>(s.size());
    count_ += s.size();
    return true;
  }
  void BackUp(int count) override {
    backed_up_ = static_cast<std::size_t>(count);
    count_ -= backed_up_;
  }
  bool Skip(int count) override {
    if (count < 0) return false;
    const void* data;
    int size;
    while (count > 0 && Next(&data, &size)) {
      if (size > count) {
        BackUp(size - count);
        return true;
      }
      count -= size;
    }
    return count == 0;
  }
  std::int64_t ByteCount() const override { return static_cast<std::int64_t>(count_); }

 private:
  void Release(grpc::Slice& s) {
    released_ += s.size();
    s = grpc::Slice();
    if (released_ >= kTrimStep) {
      malloc_trim(0);
      released_ = 0;
    }
  }

  grpc::Status status_;
  std::vector<grpc::Slice> slices_;
  std::size_t next_ = 0;       // one past the slice that Next returned last
  std::size_t backed_up_ = 0;  // bytes at the end of that slice given back by BackUp
  std::size_t count_ = 0;
  std::size_t released_ = 0;   // bytes dropped since the last hand-back
};

}  // namespace

grpc::Status ParseMessage(grpc::ByteBuffer* buffer, pb::Message* msg) {
  if (buffer != nullptr) ReserveLongFields(buffer, *msg);
  return grpc::GenericDeserialize<ReleasingReader, pb::Message>(buffer, msg);
}

}  // namespace offline::external::attest::proto
