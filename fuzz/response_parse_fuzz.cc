// Differential: the client's parse of the appliance's answers (ParseMessage, and for the
// SignatureData answer ParseMessageDigesting) against protobuf's own parser and gRPC's own
// deserializer. Both give the same message or both fail, with gRPC's status; the digesting parse
// gives the same other fields and the SHA-256 digests of the artefacts protobuf would keep.
//
// The input is a selector of the answer type and a program that writes the received bytes:
//   byte: the answer type (its low 7 bits, modulo the number of types); its high bit allows
//     long fields (below);
//   then, to the end, per step a byte of operation:
//     0 a chunk of literal bytes;
//     1 a slice boundary: a 16-bit little-endian distance back from the end of the bytes so far
//       (0: at their end), so slices can end inside bytes written in one step;
//     2 a length-delimited field: a byte of field number (below 32), a 16-bit little-endian
//       length (its low 12 bits), a byte of skew and a byte of filler: the tag, the length, and
//       length + skew - 128 bytes counting up from the filler, so lengths past the end and short
//       of it are met;
//     3 a run: a byte and a 16-bit little-endian count (its low 12 bits) of its copies;
//     0xff 0xff a long field, at most two per input and none unless the first byte allows them: a byte of kind, a 16-bit little-endian
//       signed offset, a byte of skew and a byte of filler: a field as in 2 whose length is
//       1 MiB + offset, around the size from which the parse reserves a field's room. The kind's
//       low 5 bits are the field number; bit 5 leaves out the tag and the length (a bare body),
//       bit 6 makes every byte the filler.
// Every step but a long field writes to a budget of 16 KiB, so most inputs stay below the size
// from which the sanitizers' allocator maps fresh memory for each buffer (whose page faults cost
// more than the parses), and the target runs thousands of them a second. A long field costs
// about a hundred times more, so only inputs whose first byte asks for them have any: the seeds
// that reach the sizes and their mutations, not every input that comes upon two 0xff bytes.
// Seeds: the test appliance's answers and hand-made edge forms.
#include <google/protobuf/stubs/logging.h>
#include <grpc/grpc.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "fuzz/fuzz_input.h"
#include "offline/external/attest/proto/messages.h"
#include "offline/external/attest/proto/parse.h"
#include "offline/external/attest/proto/signature_digests.h"

namespace {

namespace proto = offline::external::attest::proto;
namespace pb = proto::pb;

// The size from which the parse reserves a long field's room.
constexpr std::uint32_t kReservedFieldSize = 1 << 20;
constexpr int kMaxLongFields = 2;  // two past the size, as a repeated artefact needs
constexpr std::size_t kSmallBudget = 16 << 10;
// The most that one field or run step writes.
constexpr std::uint32_t kStepMask = (4 << 10) - 1;

using Factory = std::function<std::unique_ptr<google::protobuf::Message>()>;

template <class M>
Factory Make() {
  return [] { return std::make_unique<M>(); };
}

// The answers the client receives.
const std::vector<Factory>& Answers() {
  static const auto* answers = new std::vector<Factory>{
      Make<pb::SignatureDataResponse>(),    Make<pb::StateInformationResponse>(),
      Make<pb::AttestationDataResponse>(),  Make<pb::DecryptChallengeResponse>(),
      Make<pb::VerifyApplianceResponse>(),  Make<pb::FetchPasscodesResponse>(),
      Make<pb::FetchSessionIDResponse>(),   Make<pb::GetActivationKeyPathsResponse>(),
      Make<pb::GetServerLogsResponse>(),    Make<pb::SaveReportResponse>(),
      Make<pb::SaveActivationKeysResponse>(),
  };
  return *answers;
}

void PutVarint(std::string& out, std::uint64_t v) {
  for (; v >= 0x80; v >>= 7) out += static_cast<char>(v | 0x80);
  out += static_cast<char>(v);
}

// The received bytes and where its slices end.
struct Wire {
  std::string bytes;
  std::vector<std::size_t> cuts;

  grpc::ByteBuffer Buffer() const {
    std::vector<std::size_t> ends = cuts;
    std::sort(ends.begin(), ends.end());
    std::vector<grpc::Slice> slices;
    std::size_t at = 0;
    for (std::size_t cut : ends) {
      if (cut > at) slices.emplace_back(bytes.data() + at, cut - at);
      at = std::max(at, cut);
    }
    if (at < bytes.size() || slices.empty()) slices.emplace_back(bytes.data() + at, bytes.size() - at);
    return grpc::ByteBuffer(slices.data(), slices.size());
  }
};

std::uint32_t U16(fuzz::FuzzInput& in) {
  std::uint32_t v = in.Byte();
  return v | std::uint32_t{in.Byte()} << 8;
}

// A field's tag and length (unless bare), then `length` + `skew` bytes: the filler throughout,
// or counting up from it.
void PutField(std::string& out, std::uint32_t number, std::uint32_t length, int skew, std::uint8_t filler, bool bare,
              bool constant) {
  if (!bare) {
    PutVarint(out, number << 3 | 2);
    PutVarint(out, length);
  }
  const std::size_t body = static_cast<std::size_t>(std::max<std::int64_t>(0, std::int64_t{length} + skew));
  const std::size_t at = out.size();
  if (constant) {
    out.append(body, static_cast<char>(filler));
    return;
  }
  // The count repeats every 256 bytes: one cycle is made, then copied in whole runs, since a
  // byte-at-a-time loop of this instrumented code costs far more than the parse of its output.
  char cycle[256];
  for (int i = 0; i < 256; ++i) cycle[i] = static_cast<char>(filler + i);
  out.reserve(at + body);
  for (std::size_t left = body; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, sizeof cycle);
    out.append(cycle, n);
    left -= n;
  }
}

Wire Write(fuzz::FuzzInput& in, bool allow_long) {
  Wire w;
  std::size_t long_bytes = 0;
  int long_fields = allow_long ? 0 : kMaxLongFields;
  while (!in.empty() && w.bytes.size() - long_bytes < kSmallBudget) {
    const std::uint8_t op = in.Byte();
    if (op == 0xff && !in.empty() && in.Byte() == 0xff) {
      const std::uint8_t kind = in.Byte();
      const auto offset = static_cast<std::int16_t>(U16(in));
      const int skew = int{in.Byte()} - 128;
      const std::uint8_t filler = in.Byte();
      if (long_fields == kMaxLongFields) continue;
      ++long_fields;
      const std::size_t before = w.bytes.size();
      PutField(w.bytes, kind & 0x1f, kReservedFieldSize + offset, skew, filler, kind & 0x20, kind & 0x40);
      long_bytes += w.bytes.size() - before;
      continue;
    }
    switch (op % 4) {
      case 0:
        w.bytes += in.ChunkText();
        break;
      case 1:
        w.cuts.push_back(w.bytes.size() - std::min<std::size_t>(U16(in), w.bytes.size()));
        break;
      case 2: {
        const std::uint32_t number = in.Byte() % 32;
        const std::uint32_t length = U16(in) & kStepMask;
        const int skew = int{in.Byte()} - 128;
        PutField(w.bytes, number, length, skew, in.Byte(), false, false);
        break;
      }
      default: {
        const char c = static_cast<char>(in.Byte());
        w.bytes.append(U16(in) & kStepMask, c);
        break;
      }
    }
  }
  return w;
}

void Same(const grpc::Status& got, const grpc::Status& want) {
  if (got.error_code() != want.error_code() || got.error_message() != want.error_message()) __builtin_trap();
}

}  // namespace

// Protobuf logs every invalid UTF-8 text field it parses; the parse result says enough. gRPC is
// kept started: otherwise each run's last buffer shuts it down and the next one starts it again,
// which costs far more than the parses.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  grpc_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::uint8_t selector = in.Byte();
  const Factory& make = Answers()[(selector & 0x7f) % Answers().size()];
  const Wire wire = Write(in, (selector & 0x80) != 0);

  auto reference = make();
  const bool parsed = reference->ParseFromString(wire.bytes);

  auto via_grpc = make();
  grpc::ByteBuffer grpc_buffer = wire.Buffer();
  const grpc::Status grpc_status =
      grpc::GenericDeserialize<grpc::ProtoBufferReader, google::protobuf::Message>(&grpc_buffer, via_grpc.get());
  if (grpc_status.ok() != parsed) __builtin_trap();

  auto got = make();
  grpc::ByteBuffer buffer = wire.Buffer();
  Same(proto::ParseMessage(&buffer, got.get()), grpc_status);
  if (buffer.Length() != 0) __builtin_trap();
  if (parsed && got->SerializeAsString() != reference->SerializeAsString()) __builtin_trap();

  if (reference->GetDescriptor() != pb::SignatureDataResponse::descriptor()) return 0;
  pb::SignatureDataResponse digested;
  std::map<int, base::Bytes> digests;
  grpc::ByteBuffer digest_buffer = wire.Buffer();
  Same(proto::ParseMessageDigesting(&digest_buffer, &digested, proto::kArtefactFields, &digests), grpc_status);
  if (!parsed) {
    if (!digests.empty()) __builtin_trap();
    return 0;
  }
  auto& whole = static_cast<pb::SignatureDataResponse&>(*reference);
  const std::map<int, const std::string*> values = {
      {pb::SignatureDataResponse::kBomMeasurementsFieldNumber, &whole.bom_measurements()},
      {pb::SignatureDataResponse::kFvBinFieldNumber, &whole.fv_bin()},
      {pb::SignatureDataResponse::kCmekFieldNumber, &whole.cmek()},
      {pb::SignatureDataResponse::kRebootServiceFieldNumber, &whole.reboot_service()},
      {pb::SignatureDataResponse::kFvContainersFieldNumber, &whole.fv_containers()},
  };
  if (digests.size() != values.size()) __builtin_trap();
  for (const auto& [number, value] : values) {
    if (digests[number] != crypto::Digest(crypto::Hash::kSha256, base::AsBytes(*value))) __builtin_trap();
  }
  pb::SignatureDataResponse rest = whole;
  rest.clear_bom_measurements();
  rest.clear_fv_bin();
  rest.clear_cmek();
  rest.clear_reboot_service();
  rest.clear_fv_containers();
  if (digested.SerializeAsString() != rest.SerializeAsString()) __builtin_trap();
  return 0;
}
