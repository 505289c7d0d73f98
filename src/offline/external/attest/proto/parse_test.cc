// The client's parse of received slices against gRPC's own protobuf deserializer.
#include "offline/external/attest/proto/parse.h"

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/proto_buffer_reader.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "offline/external/attest/proto/messages.h"
#include "offline/external/attest/proto/signature_digests.h"

namespace offline::external::attest::proto {
namespace {

// `bytes` as a received buffer in slices of `slice_size` bytes.
grpc::ByteBuffer Received(const std::string& bytes, std::size_t slice_size) {
  // The last slice takes what is left: 10 bytes in slices of 7 give 7 and 3. Empty `bytes` give a
  // buffer without slices, which is still a payload, unlike a null buffer. `slice_size` must not
  // be 0, or the loop would not advance.
  std::vector<grpc::Slice> slices;
  for (std::size_t at = 0; at < bytes.size(); at += slice_size) {
    slices.emplace_back(bytes.data() + at, std::min(slice_size, bytes.size() - at));
  }
  return grpc::ByteBuffer(slices.data(), slices.size());
}

// A length-delimited field: tag, length and `body`.
std::string Field(int number, const std::string& body) {
  std::string out;
  // Both numbers are written as varints, seven bits at a time from the low end, with the top bit
  // set on all but the last byte. Field 99 has the tag 99 * 8 + 2 = 794, written as 9a 06; field 3
  // has the single byte 1a.
  for (std::uint64_t v : {static_cast<std::uint64_t>(number) << 3 | 2, static_cast<std::uint64_t>(body.size())}) {
    for (; v >= 0x80; v >>= 7) out += static_cast<char>(v | 0x80);
    out += static_cast<char>(v);
  }
  return out + body;
}

// Builds repeatable content in which neighbouring bytes differ by 7, modulo 256: the seed 'a'
// gives 97, 104, 111 and so on. All 256 byte values occur before the pattern repeats.
std::string Filler(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}


TEST(ParseTest, SameResultAndStatusAsGrpc) {
  // The sizes lie on both sides of the 1 MiB from which ParseMessage reserves storage: fv_bin and
  // bom_measurements get it up front, while the signature and cmek grow as usual.
  const std::string big = Filler(3 << 20, 'a');
  pb::SignatureDataResponse full;
  full.set_fv_bin(big);
  full.set_fv_signature(Filler(256, 's'));
  full.set_bom_measurements(Filler((1 << 20) + 5, 'b'));
  full.set_cmek("cmek");
  full.set_is_edge(true);
  full.set_is_export(true);
  pb::StateInformationResponse state;
  state.set_event_log(Filler(2 << 20, 'e'));
  state.add_pcrs()->set_digest("digest");
  // Exactly 1 MiB, the smallest length that is reserved.
  state.set_serial_number(std::string(1 << 20, 'n'));
  pb::VerifyApplianceResponse verified;
  verified.set_error_message(std::string((1 << 20) + 1, 'x'));
  // With explicit presence, a field set to the empty string is still serialized, so this case
  // tells it apart from an unset one.
  pb::VerifyApplianceResponse empty_error;
  empty_error.set_error_message("");

  struct Case {
    std::string name;
    // A factory, because the cases differ in message type and each comparison needs two fresh
    // messages.
    std::function<std::unique_ptr<google::protobuf::Message>()> make;
    std::string bytes;
  };
  auto signature = [] { return std::make_unique<pb::SignatureDataResponse>(); };
  auto state_info = [] { return std::make_unique<pb::StateInformationResponse>(); };
  auto verify = [] { return std::make_unique<pb::VerifyApplianceResponse>(); };
  // In the handwritten bytes, a8 06 is field 101 as a varint, b5 06 is field 102 as fixed32, and
  // ab 06 and ac 06 open and close group 101. The cut-off case keeps a 5-byte header that claims 3
  // MiB, followed by only 2 MiB - 1 bytes. In the case with another wire type, 18 makes field 3 a
  // varint of 4194304, a value that must not be taken for a length.
  const Case cases[] = {
      {"every field", signature, full.SerializeAsString()},
      {"empty", signature, ""},
      {"a repeated long field keeps the last", signature,
       Field(3, Filler(2 << 20, 'p')) + full.SerializeAsString()},
      {"long and short unknown fields are kept", signature,
       Field(99, Filler((1 << 20) + 3, 'u')) + full.SerializeAsString() + std::string("\xa8\x06\x05\xb5\x06\x01\x02\x03\x04", 9)},
      {"a group is kept as unknown", signature, std::string("\xab\x06\x08\x01\xac\x06", 6) + Field(3, big)},
      {"length beyond the end", signature, Field(3, big).substr(0, (2 << 20) + 4)},
      {"length beyond 2 GiB", signature, std::string("\x1a\xff\xff\xff\xff\x0f", 6) + big},
      {"long field under another wire type", signature, std::string("\x18\x80\x80\x80\x02", 5) + big},
      {"messages, strings and bytes", state_info, state.SerializeAsString()},
      {"a long string that is not UTF-8", state_info, Field(6, std::string(1 << 20, '\xff'))},
      {"explicit presence, long", verify, verified.SerializeAsString()},
      {"explicit presence, empty", verify, empty_error.SerializeAsString()},
  };
  for (const Case& c : cases) {
    // Slices of 7 bytes split tags, lengths and values at many places; slices of 64 KiB leave the
    // small inputs whole and still spread the long fields over many slices.
    for (std::size_t slice_size : {std::size_t{7}, std::size_t{64} << 10}) {
      SCOPED_TRACE(c.name + ", slices of " + std::to_string(slice_size));
      auto want = c.make();
      grpc::ByteBuffer want_buffer = Received(c.bytes, slice_size);
      // The reference result. ParseMessage ends in the same template with its own reader, so what
      // can differ is that reader and the reserving walk before it.
      grpc::Status want_status = grpc::GenericDeserialize<grpc::ProtoBufferReader, google::protobuf::Message>(
          &want_buffer, want.get());
      auto got = c.make();
      grpc::ByteBuffer got_buffer = Received(c.bytes, slice_size);
      grpc::Status got_status = ParseMessage(&got_buffer, got.get());
      EXPECT_EQ(got_status.error_code(), want_status.error_code());
      EXPECT_EQ(got_status.error_message(), want_status.error_message());
      // The reader clears the buffer when it is built, so this holds after a failed parse too.
      EXPECT_EQ(got_buffer.Length(), 0u);
      // After a failure the messages may be partly filled, and only the statuses are compared.
      if (want_status.ok()) {
        // The serialized form also covers unknown fields and presence, which a comparison of known
        // values would miss.
        EXPECT_EQ(got->SerializeAsString(), want->SerializeAsString());
      }
    }
  }
}

// The digesting parse against gRPC's parser followed by hashing the artefact fields: the same
// status, the same other fields, and the digests of the values gRPC's parser would keep.
void ExpectDigestingAgrees(const std::string& bytes, std::size_t slice_size) {
  pb::SignatureDataResponse want;
  grpc::ByteBuffer want_buffer = Received(bytes, slice_size);
  const grpc::Status want_status =
      grpc::GenericDeserialize<grpc::ProtoBufferReader, google::protobuf::Message>(&want_buffer, &want);
  pb::SignatureDataResponse got;
  std::map<int, base::Bytes> digests;
  grpc::ByteBuffer got_buffer = Received(bytes, slice_size);
  const grpc::Status got_status = ParseMessageDigesting(&got_buffer, &got, kArtefactFields, &digests);
  // A fatal failure here leaves only this helper; a caller that wants to stop must check
  // HasFatalFailure itself.
  ASSERT_EQ(got_status.error_code(), want_status.error_code());
  EXPECT_EQ(got_status.error_message(), want_status.error_message());
  EXPECT_EQ(got_buffer.Length(), 0u);
  if (!want_status.ok()) {
    // Digests finished before the bad field was reached must be dropped as well.
    EXPECT_TRUE(digests.empty());
    return;
  }
  const SignatureDigests expected = DigestSignatureData(want);
  EXPECT_EQ(got.SerializeAsString(), expected.message.SerializeAsString());
  // An absent field still gets an entry, the digest of the empty value. The size is checked before
  // the lookups below, because operator[] would add a missing number.
  EXPECT_EQ(digests.size(), kArtefactFields.size());
  EXPECT_EQ(digests[pb::SignatureDataResponse::kBomMeasurementsFieldNumber], expected.bom_measurements);
  EXPECT_EQ(digests[pb::SignatureDataResponse::kFvBinFieldNumber], expected.fv_bin);
  EXPECT_EQ(digests[pb::SignatureDataResponse::kCmekFieldNumber], expected.cmek);
  EXPECT_EQ(digests[pb::SignatureDataResponse::kRebootServiceFieldNumber], expected.reboot_service);
  EXPECT_EQ(digests[pb::SignatureDataResponse::kFvContainersFieldNumber], expected.fv_containers);
}

// Nests `depth` empty groups, all numbered 101, whose tags are 101 * 8 + 3 = 811 (ab 06) and 812
// (ac 06). A depth of 2 gives ab 06 ab 06 ac 06 ac 06.
std::string Groups(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "\xab\x06";   // start group 101
    close += "\xac\x06";  // end group 101
  }
  return open + close;
}

TEST(ParseTest, DigestingSameAsGrpcThenHashing) {
  pb::SignatureDataResponse full;
  // At 200000 bytes this field spans several slices even at 64 KiB each, so its hash is built from
  // several runs. The digesting parse has no 1 MiB threshold, and small artefacts are hashed as
  // well.
  full.set_fv_bin(Filler(200000, 'a'));
  full.set_fv_signature(Filler(256, 's'));
  full.set_bom_measurements(Filler(1000, 'b'));
  full.set_cmek("cmek");
  full.set_reboot_service(Filler(70000, 'r'));
  full.set_fv_containers("c");
  full.set_fv_containers_signature("cs");
  full.set_is_edge(true);
  full.set_is_export(true);
  const std::string whole = full.SerializeAsString();
  // Many inputs sit at a limit of the walk in parse.cc. The hundredth nested group is opened at
  // depth 99 and passes; the next, at depth 100, is refused. The length ff ff ff ff 07 is
  // 2147483647, above the greatest allowed, 2147483631. In the tag 9a 80 80 80 70 the last byte
  // sets only bits 32 to 34, which are dropped, so it still reads as 1a, field 3.
  const std::string cases[] = {
      whole,
      "",
      Field(3, Filler(100000, 'p')) + whole,  // a repeated artefact: the last counts
      whole + Field(3, ""),                    // ... also when it is empty
      Field(99, Filler(5000, 'u')) + whole + std::string("\xa8\x06\x05\xb5\x06\x01\x02\x03\x04", 9),
      std::string("\x18\x05", 2) + whole,                 // an artefact's number as a varint: unknown
      std::string("\x1d\x01\x02\x03\x04", 5) + whole,  // ... as fixed32
      Groups(1) + whole,
      Groups(100) + whole,
      Groups(101) + whole,
      std::string("\xab\x06\xb4\x06", 4) + whole,  // a group closed by another number
      std::string("\xab\x06", 2) + whole,            // a group never closed
      std::string("\xac\x06", 2) + whole,            // an end-group tag with no group
      whole + std::string("\x00", 1) + Field(5, "x"),  // tag 0 in the middle
      std::string("\x02\x01x", 3) + whole,           // field number 0
      std::string("\x1e\x01", 2) + whole,            // wire type 6
      std::string("\x1f\x01", 2) + whole,            // wire type 7
      Field(3, Filler(5000, 'z')).substr(0, 1000),     // an artefact cut short
      std::string("\x1a\x85\x80\x80\x80\x00", 6) + "12345" + whole,  // a 6-byte length
      std::string("\x1a\x85\x80\x80\x00", 5) + "12345" + whole,       // a 5-byte length
      std::string("\x1a\xff\xff\xff\xff\x07", 6),                     // a length of 2 GiB - 1
      std::string("\x9a\x80\x80\x80\x00\x01x", 7) + whole,            // a 5-byte tag
      std::string("\x9a\x80\x80\x80\x70\x01x", 7) + whole,            // ... with bits past 32
      std::string("\x9a\x80\x80\x80\x80\x00\x01x", 8) + whole,       // a 6-byte tag
      std::string("\x58\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11) + whole,     // a 10-byte bool
      std::string("\x58\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12) + whole,  // an 11-byte one
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (std::size_t slice_size : {std::size_t{3}, std::size_t{64} << 10}) {
      // These cases have no names; the index counts from 0 through the list above.
      SCOPED_TRACE("case " + std::to_string(i) + ", slices of " + std::to_string(slice_size));
      ExpectDigestingAgrees(cases[i], slice_size);
    }
  }
}

// Random damage to a small answer: wherever gRPC's parser accepts or refuses it, so does the
// digesting parse, with the same fields.
TEST(ParseTest, DigestingAgreesOnDamagedAnswers) {
  int accepted = 0;
  pb::SignatureDataResponse small;
  small.set_fv_bin("fv");
  small.set_fv_signature("sig");
  small.set_cmek("cmek");
  small.set_bom_measurements("bom");
  small.set_is_edge(true);
  // One small answer holds an unknown field, known fields, and a group at the end, so that an edit
  // can strike any of these.
  const std::string base = Field(77, "\x08\x01") + small.SerializeAsString() + std::string("\xab\x06\x08\x01\xac\x06", 6);
  // The fixed seed makes each run produce the same edits, so the round number in a failure's trace
  // is enough to find the input again.
  std::mt19937 random(25);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = base;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // `at` always names an existing byte, so an insertion goes before a byte and never after the
      // last one.
      const std::size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0: bytes[at] = static_cast<char>(random()); break;
        case 1: bytes.erase(at, 1); break;
        default: bytes.insert(at, 1, static_cast<char>(random())); break;
      }
      // The next edit takes a remainder by the size, which must not be 0.
      if (bytes.empty()) bytes = "\x08";
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectDigestingAgrees(bytes, 1 + random() % 7);
    // The helper's fatal failure ends only the helper; without this the remaining rounds would
    // still run.
    if (HasFatalFailure()) return;
    // A separate parse by the runtime, used only to count how many damaged inputs are still
    // accepted.
    pb::SignatureDataResponse plain;
    accepted += plain.ParseFromString(bytes);
  }
  // Both ways are well exercised.
  EXPECT_GT(accepted, 300);
  // Together the bounds demand at least 301 accepted and 301 refused inputs out of 3000, so
  // agreement is not reached by one outcome alone.
  EXPECT_LT(accepted, 2700);
}

TEST(ParseTest, DigestingRefusesFieldsThatAreNoBytes) {
  pb::SignatureDataResponse msg;
  std::map<int, base::Bytes> digests;
  // Empty bytes would parse, so the refusal below can only come from the check of the field's
  // type, which runs before the buffer is read.
  grpc::ByteBuffer buffer = Received("", 1);
  const int is_edge[] = {pb::SignatureDataResponse::kIsEdgeFieldNumber};
  EXPECT_FALSE(ParseMessageDigesting(&buffer, &msg, is_edge, &digests).ok());
  EXPECT_EQ(ParseMessageDigesting(nullptr, &msg, kArtefactFields, &digests).error_message(), "No payload");
}

TEST(ParseTest, NoPayload) {
  pb::SignatureDataResponse msg;
  // With no buffer the reserving walk is skipped, and the status comes from gRPC's own
  // deserializer.
  grpc::Status status = ParseMessage(nullptr, &msg);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "No payload");
}

// The digesting parse holds no copy of an artefact: what the message keeps is small.
TEST(ParseTest, DigestingKeepsNoArtefact) {
  pb::SignatureDataResponse sent;
  sent.set_fv_bin(Filler(8 << 20, 'f'));
  sent.set_fv_signature("sig");
  grpc::ByteBuffer buffer = Received(sent.SerializeAsString(), 64 << 10);
  pb::SignatureDataResponse got;
  std::map<int, base::Bytes> digests;
  ASSERT_TRUE(ParseMessageDigesting(&buffer, &got, kArtefactFields, &digests).ok());
  // Capacity is compared because a string that was filled and then cleared has size 0 but keeps
  // its storage. Equality with a new string shows that none was allocated.
  EXPECT_EQ(got.fv_bin().capacity(), std::string().capacity());
  EXPECT_EQ(got.fv_signature(), "sig");
  EXPECT_EQ(digests[pb::SignatureDataResponse::kFvBinFieldNumber],
            crypto::Digest(crypto::Hash::kSha256, {reinterpret_cast<const std::uint8_t*>(sent.fv_bin().data()),
                                                   sent.fv_bin().size()}));
}

// The artefact is held once at its size, not in a string grown by doubling.
TEST(ParseTest, LongFieldTakesItsSizeOnly) {
  pb::SignatureDataResponse sent;
  // This is past the 32 MiB after which freed slices are handed back, so the parse also trims the
  // heap once on the way, after 512 slices of 64 KiB.
  sent.set_fv_bin(Filler(60 << 20, 'f'));
  sent.set_is_export(true);
  grpc::ByteBuffer buffer = Received(sent.SerializeAsString(), 64 << 10);
  pb::SignatureDataResponse got;
  ASSERT_TRUE(ParseMessage(&buffer, &got).ok());
  EXPECT_EQ(got.fv_bin(), sent.fv_bin());
  // Equal only if the storage was reserved at the exact length and then kept by the parse; growth
  // in steps would normally leave spare room.
  EXPECT_EQ(got.fv_bin().capacity(), got.fv_bin().size());
  EXPECT_TRUE(got.is_export());

  // A length that the received bytes do not hold reserves nothing.
  const std::string claimed = std::string("\x1a\x80\x80\x80\x80\x02", 6) + Filler(2 << 20, 'h');  // 512 MiB
  // The length bytes 80 80 80 80 02 give 2 << 28, or 512 MiB, with only 2 MiB behind them. The
  // walk compares the two and stops before reserving, and the parse itself then refuses the bytes.
  buffer = Received(claimed, 64 << 10);
  pb::SignatureDataResponse hostile;
  EXPECT_FALSE(ParseMessage(&buffer, &hostile).ok());
  EXPECT_LT(hostile.fv_bin().capacity(), std::size_t{512} << 20);
}

}  // namespace
}  // namespace offline::external::attest::proto
