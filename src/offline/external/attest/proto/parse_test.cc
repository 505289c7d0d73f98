// The client's parse of received slices against gRPC's own protobuf deserializer.
#include "offline/external/attest/proto/parse.h"

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/proto_buffer_reader.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "offline/external/attest/proto/messages.h"

namespace offline::external::attest::proto {
namespace {

// `bytes` as a received buffer in slices of `slice_size` bytes.
grpc::ByteBuffer Received(const std::string& bytes, std::size_t slice_size) {
  std::vector<grpc::Slice> slices;
  for (std::size_t at = 0; at < bytes.size(); at += slice_size) {
    slices.emplace_back(bytes.data() + at, std::min(slice_size, bytes.size() - at));
  }
  return grpc::ByteBuffer(slices.data(), slices.size());
}

// A length-delimited field: tag, length and `body`.
std::string Field(int number, const std::string& body) {
  std::string out;
  for (std::uint64_t v : {static_cast<std::uint64_t>(number) << 3 | 2, static_cast<std::uint64_t>(body.size())}) {
    for (; v >= 0x80; v >>= 7) out += static_cast<char>(v | 0x80);
    out += static_cast<char>(v);
  }
  return out + body;
}

std::string Filler(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

TEST(ParseTest, SameResultAndStatusAsGrpc) {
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
  state.set_serial_number(std::string(1 << 20, 'n'));
  pb::VerifyApplianceResponse verified;
  verified.set_error_message(std::string((1 << 20) + 1, 'x'));
  pb::VerifyApplianceResponse empty_error;
  empty_error.set_error_message("");

  struct Case {
    std::string name;
    std::function<std::unique_ptr<google::protobuf::Message>()> make;
    std::string bytes;
  };
  auto signature = [] { return std::make_unique<pb::SignatureDataResponse>(); };
  auto state_info = [] { return std::make_unique<pb::StateInformationResponse>(); };
  auto verify = [] { return std::make_unique<pb::VerifyApplianceResponse>(); };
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
    for (std::size_t slice_size : {std::size_t{7}, std::size_t{64} << 10}) {
      SCOPED_TRACE(c.name + ", slices of " + std::to_string(slice_size));
      auto want = c.make();
      grpc::ByteBuffer want_buffer = Received(c.bytes, slice_size);
      grpc::Status want_status = grpc::GenericDeserialize<grpc::ProtoBufferReader, google::protobuf::Message>(
          &want_buffer, want.get());
      auto got = c.make();
      grpc::ByteBuffer got_buffer = Received(c.bytes, slice_size);
      grpc::Status got_status = ParseMessage(&got_buffer, got.get());
      EXPECT_EQ(got_status.error_code(), want_status.error_code());
      EXPECT_EQ(got_status.error_message(), want_status.error_message());
      EXPECT_EQ(got_buffer.Length(), 0u);
      if (want_status.ok()) {
        EXPECT_EQ(got->SerializeAsString(), want->SerializeAsString());
      }
    }
  }
}

TEST(ParseTest, NoPayload) {
  pb::SignatureDataResponse msg;
  grpc::Status status = ParseMessage(nullptr, &msg);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "No payload");
}

// The artefact is held once at its size, not in a string grown by doubling.
TEST(ParseTest, LongFieldTakesItsSizeOnly) {
  pb::SignatureDataResponse sent;
  sent.set_fv_bin(Filler(60 << 20, 'f'));
  sent.set_is_export(true);
  grpc::ByteBuffer buffer = Received(sent.SerializeAsString(), 64 << 10);
  pb::SignatureDataResponse got;
  ASSERT_TRUE(ParseMessage(&buffer, &got).ok());
  EXPECT_EQ(got.fv_bin(), sent.fv_bin());
  EXPECT_EQ(got.fv_bin().capacity(), got.fv_bin().size());
  EXPECT_TRUE(got.is_export());

  // A length that the received bytes do not hold reserves nothing.
  const std::string claimed = std::string("\x1a\x80\x80\x80\x80\x02", 6) + Filler(2 << 20, 'h');  // 512 MiB
  buffer = Received(claimed, 64 << 10);
  pb::SignatureDataResponse hostile;
  EXPECT_FALSE(ParseMessage(&buffer, &hostile).ok());
  EXPECT_LT(hostile.fv_bin().capacity(), std::size_t{512} << 20);
}

}  // namespace
}  // namespace offline::external::attest::proto
