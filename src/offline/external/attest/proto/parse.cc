#include "offline/external/attest/proto/parse.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/message.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/support/slice.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/os/memory.h"
#include "crypto/digest.h"

namespace offline::external::attest::proto {
namespace {

namespace gpb = google::protobuf;

constexpr std::uint32_t kReservedFieldSize = 1 << 20;
constexpr std::size_t kTrimStep = 32 << 20;

// The wire types of the protocol-buffer encoding that this walk steps over.
enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// Gives field `number` of `msg`, when it is a singular string or bytes field and `len` is
// long, storage of that size; the parse clears the field but keeps its storage.
void Reserve(gpb::Message& msg, int number, std::uint32_t len) {
  if (len < kReservedFieldSize) return;
  const gpb::FieldDescriptor* field = msg.GetDescriptor()->FindFieldByNumber(number);
  if (field == nullptr || field->is_repeated() ||
      (field->type() != gpb::FieldDescriptor::TYPE_BYTES && field->type() != gpb::FieldDescriptor::TYPE_STRING)) {
    return;
  }
  std::string storage;
  storage.reserve(len);
  msg.GetReflection()->SetString(&msg, field, std::move(storage));
}

// Walks the top-level fields of `buffer` without reading their contents and reserves the
// long ones. It stops quietly at anything unexpected: the parse itself judges the bytes.
void ReserveLongFields(grpc::ByteBuffer* buffer, gpb::Message& msg) {
  grpc::ProtoBufferReader reader(buffer);
  if (!reader.status().ok()) return;
  gpb::io::CodedInputStream in(&reader);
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
class ReleasingReader final : public gpb::io::ZeroCopyInputStream {
 public:
  // `trim`: hand freed memory back to the system, for a parse that allocates while it frees.
  explicit ReleasingReader(grpc::ByteBuffer* buffer, bool trim = true) : trim_(trim) {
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
    if (trim_ && released_ >= kTrimStep) {
      base::os::TrimHeap();
      released_ = 0;
    }
  }

  const bool trim_;
  grpc::Status status_;
  std::vector<grpc::Slice> slices_;
  std::size_t next_ = 0;       // one past the slice that Next returned last
  std::size_t backed_up_ = 0;  // bytes at the end of that slice given back by BackUp
  std::size_t count_ = 0;
  std::size_t released_ = 0;   // bytes dropped since the last hand-back
};

// The received bytes one at a time or in runs, in order, from a ReleasingReader. While `copy`
// is set every byte read is also appended to it.
class Cursor {
 public:
  explicit Cursor(ReleasingReader& reader) : reader_(reader) {}

  std::string* copy = nullptr;

  // False at the end of the bytes.
  bool Byte(std::uint8_t& b) {
    if (!Fill()) return false;
    b = *at_++;
    --left_;
    if (copy != nullptr) copy->push_back(static_cast<char>(b));
    return true;
  }
  // Passes the next `len` bytes to `sink` in runs; false when fewer are left.
  template <class Sink>
  bool Take(std::size_t len, Sink&& sink) {
    while (len > 0) {
      if (!Fill()) return false;
      const std::size_t n = std::min(len, left_);
      sink(base::ByteView(at_, n));
      if (copy != nullptr) copy->append(reinterpret_cast<const char*>(at_), n);
      at_ += n;
      left_ -= n;
      len -= n;
    }
    return true;
  }
  bool Skip(std::size_t len) {
    return Take(len, [](base::ByteView) {});
  }
  bool AtEnd() { return !Fill(); }

 private:
  bool Fill() {
    while (left_ == 0) {
      const void* data = nullptr;
      int size = 0;
      if (!reader_.Next(&data, &size)) return false;
      at_ = static_cast<const std::uint8_t*>(data);
      left_ = static_cast<std::size_t>(size);
    }
    return true;
  }

  ReleasingReader& reader_;
  const std::uint8_t* at_ = nullptr;
  std::size_t left_ = 0;
};

// The walk reads the encoding with the protocol-buffer runtime's own limits, so that where it
// finds a field well formed the runtime does too, and where it refuses one the runtime would:
//  - a tag has at most 5 bytes (bits past 32 are dropped); tag 0 and field number 0 end the
//    parse badly, as do wire types 6 and 7 and an end-group tag that closes no group;
//  - a varint has at most 10 bytes;
//  - a length has at most 5 bytes, the fifth below 8, and at most INT_MAX - 16;
//  - groups nest at most 100 deep and end with their own field number.
constexpr int kMaxGroupDepth = 100;
constexpr std::uint32_t kMaxLength = INT32_MAX - 16;

// A varint of at most `max_bytes` bytes, its value cut to 64 bits.
bool Varint(Cursor& in, int max_bytes, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    std::uint8_t b = 0;
    if (!in.Byte(b)) return false;
    if (i < 10) value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if (b < 0x80) return true;
  }
  return false;
}

bool Tag(Cursor& in, std::uint32_t& tag) {
  std::uint64_t v = 0;
  if (!Varint(in, 5, v)) return false;
  tag = static_cast<std::uint32_t>(v);
  return tag >= 8 && (tag & 7) != 6 && (tag & 7) != 7;
}

bool Length(Cursor& in, std::uint32_t& len) {
  std::uint64_t v = 0;
  if (!Varint(in, 5, v) || v > kMaxLength) return false;
  len = static_cast<std::uint32_t>(v);
  return true;
}

// Steps over the body of one field whose tag has been read. `depth` is the number of groups
// already open around it.
bool SkipBody(Cursor& in, std::uint32_t tag, int depth) {
  switch (tag & 7) {
    case kVarint: {
      std::uint64_t v = 0;
      return Varint(in, 10, v);
    }
    case kFixed64:
      return in.Skip(8);
    case kFixed32:
      return in.Skip(4);
    case kLengthDelimited: {
      std::uint32_t len = 0;
      return Length(in, len) && in.Skip(len);
    }
    case 3: {  // start group: fields up to the end-group tag of the same number
      if (depth >= kMaxGroupDepth) return false;
      while (true) {
        std::uint32_t inner = 0;
        if (!Tag(in, inner)) return false;
        if ((inner & 7) == 4) return (inner >> 3) == (tag >> 3);
        if (!SkipBody(in, inner, depth + 1)) return false;
      }
    }
    default:  // an end-group tag outside its group
      return false;
  }
}

// Walks the top-level fields: a digested field (length-delimited, its number chosen) is hashed
// into `digests`; every other field is copied byte for byte, tag and all, into `rest`, for the
// runtime to parse. False at the first field that is not well formed.
bool SplitDigested(ReleasingReader& reader, std::span<const int> digested, std::map<int, base::Bytes>& digests,
                   std::string& rest) {
  Cursor in(reader);
  crypto::Hasher hasher(crypto::Hash::kSha256);
  std::string tag_bytes;
  while (!in.AtEnd()) {
    tag_bytes.clear();
    in.copy = &tag_bytes;
    std::uint32_t tag = 0;
    if (!Tag(in, tag)) return false;
    const int number = static_cast<int>(tag >> 3);
    if ((tag & 7) == kLengthDelimited && std::find(digested.begin(), digested.end(), number) != digested.end()) {
      in.copy = nullptr;
      std::uint32_t len = 0;
      if (!Length(in, len) || !in.Take(len, [&hasher](base::ByteView run) { hasher.Update(run); })) return false;
      digests[number] = hasher.Finish();  // a later occurrence replaces an earlier one
      continue;
    }
    rest += tag_bytes;
    in.copy = &rest;
    if (!SkipBody(in, tag, 0)) return false;
  }
  return true;
}

}  // namespace

grpc::Status ParseMessageDigesting(grpc::ByteBuffer* buffer, gpb::Message* msg, std::span<const int> digested,
                                   std::map<int, base::Bytes>* digests) {
  digests->clear();
  msg->Clear();
  if (buffer == nullptr) return grpc::Status(grpc::StatusCode::INTERNAL, "No payload");
  for (int number : digested) {
    const gpb::FieldDescriptor* field = msg->GetDescriptor()->FindFieldByNumber(number);
    if (field == nullptr || field->is_repeated() || field->type() != gpb::FieldDescriptor::TYPE_BYTES) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "field " + std::to_string(number) + " is no bytes field");
    }
  }
  std::string rest;
  bool well_formed = false;
  {
    // Nothing large is allocated while the slices go, so the freed memory need not be handed
    // back before the process ends: the peak is the received message either way.
    ReleasingReader reader(buffer, /*trim=*/false);
    if (!reader.status().ok()) return reader.status();
    well_formed = SplitDigested(reader, digested, *digests, rest);
  }
  if (!well_formed || !msg->ParseFromString(rest)) {
    digests->clear();
    return grpc::Status(grpc::StatusCode::INTERNAL, msg->InitializationErrorString());
  }
  for (int number : digested) {
    if (!digests->contains(number)) (*digests)[number] = crypto::Digest(crypto::Hash::kSha256, {});
  }
  return grpc::Status::OK;
}

grpc::Status ParseMessage(grpc::ByteBuffer* buffer, gpb::Message* msg) {
  if (buffer != nullptr) ReserveLongFields(buffer, *msg);
  return grpc::GenericDeserialize<ReleasingReader, gpb::Message>(buffer, msg);
}

}  // namespace offline::external::attest::proto
