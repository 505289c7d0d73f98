// Differential: the client's parse of the appliance's answers (ParseMessage, and for the
// SignatureData answer ParseMessageDigesting) against protobuf's own parser and gRPC's own
// deserializer. Both give the same message or both fail, with gRPC's status; the digesting parse
// gives the same other fields and the SHA-256 digests of the artefacts protobuf would keep.
//
// The input is a selector of the answer type and a program that writes the received bytes:
//   byte: the answer type (modulo the number of types);
//   then, to the end, per step a byte of operation:
//     0 a chunk of literal bytes;
//     1 a slice boundary (the bytes so far end a received slice);
//     2 a long length-delimited field: a byte of field number (below 32), a 24-bit little-endian
//       length, a byte of skew and a byte of filler: the tag, the length, and length + skew - 128
//       bytes counting up from the filler, so lengths past the end and short of it are met;
//     3 a run: a byte and a 16-bit little-endian count of its copies.
// So a few bytes of input make answers past the 1 MiB threshold where the parse pre-sizes long
// fields, in slices cut anywhere. Seeds: the test appliance's answers and hand-made edge forms.
#include <google/protobuf/stubs/logging.h>
#include <grpc/grpc.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/proto_buffer_reader.h>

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

// Lengths just past the 1 MiB threshold are the ones that matter; more only costs time.
// Two fields past it, as a repeated artefact needs.
constexpr std::size_t kMaxWire = (2 << 20) + (256 << 10);
constexpr std::uint32_t kMaxLongField = (1 << 20) + (64 << 10);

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
    std::vector<grpc::Slice> slices;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
      if (cut > at) slices.emplace_back(bytes.data() + at, cut - at);
      at = cut;
    }
    if (at < bytes.size() || slices.empty()) slices.emplace_back(bytes.data() + at, bytes.size() - at);
    return grpc::ByteBuffer(slices.data(), slices.size());
  }
};

Wire Write(fuzz::FuzzInput& in) {
  Wire w;
  while (!in.empty() && w.bytes.size() < kMaxWire) {
    switch (in.Byte() % 4) {
      case 0: {
        const std::string_view text = in.ChunkText();
        w.bytes += text;
        break;
      }
      case 1:
        w.cuts.push_back(w.bytes.size());
        break;
      case 2: {
        const std::uint32_t number = in.Byte() % 32;
        std::uint32_t len = in.Byte();
        len |= std::uint32_t{in.Byte()} << 8;
        len |= std::uint32_t{in.Byte()} << 16;
        len = std::min(len, kMaxLongField);
        const int skew = int{in.Byte()} - 128;
        const std::uint8_t filler = in.Byte();
        PutVarint(w.bytes, number << 3 | 2);
        PutVarint(w.bytes, len);
        const std::size_t body = static_cast<std::size_t>(std::max<std::int64_t>(0, std::int64_t{len} + skew));
        const std::size_t at = w.bytes.size();
        w.bytes.resize(at + body);
        char* out = w.bytes.data() + at;
        for (std::size_t i = 0; i < body; ++i) out[i] = static_cast<char>(filler + i);
        break;
      }
      default: {
        const char c = static_cast<char>(in.Byte());
        std::size_t n = in.Byte();
        n |= std::size_t{in.Byte()} << 8;
        w.bytes.append(n, c);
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
  const Factory& make = Answers()[in.Byte() % Answers().size()];
  const Wire wire = Write(in);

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
