// The RPC wire schema read back by an independent decoder: protoc's raw decoding of what the C++
// code encodes shows every field under its wire number, and protoc's decoding by the schema shows
// it under its name.
#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "base/testutil/child.h"
#include "base/testutil/read_file.h"
#include "rpc/proto/channel_options.pb.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc {
namespace {

// Starts from the HALVANE_SOURCE_DIR macro rather than the working directory, and returns the
// golden file's whole text for exact comparison.
std::string RpcWireTestdata(const std::string& name) {
  return base::testutil::ReadFile(std::string(HALVANE_SOURCE_DIR) + "/src/rpc/proto/testdata/" + name);
}

// The encoding of the message of full type name `type` that `text` (text form) describes.
std::string RpcWireEncode(const std::string& type, const std::string& text) {
  const auto* descriptor = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(type);
  // An unknown type records a non-fatal failure and yields an empty encoding, so the caller's
  // comparisons still run.
  if (descriptor == nullptr) {
    ADD_FAILURE() << "no message " << type;
    return "";
  }
  // New() without an arena hands ownership to the caller, hence the unique_ptr.
  std::unique_ptr<google::protobuf::Message> message(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, message.get())) << type << ": " << text;
  return message->SerializeAsString();
}

// With --decode_raw protoc gets no schema, so its output carries field numbers alone. The exit
// status is not looked at here; a protoc that fails shows up as output that differs from the
// expected text.
std::string ProtocDecodeRaw(const std::string& wire) {
  return base::testutil::RunChild({"protoc", "--decode_raw"}, {}, {}, wire).out;
}

// The proto path is the src directory, so the two schema files are named relative to it; `type`
// must be the full name, package included.
std::string ProtocDecode(const std::string& type, const std::string& wire) {
  return base::testutil::RunChild({"protoc", "--proto_path=" + std::string(HALVANE_SOURCE_DIR) + "/src",
                                   "--decode=" + type, "rpc/proto/rpc.proto", "rpc/proto/channel_options.proto"},
                                  {}, {}, wire)
      .out;
}

TEST(RpcWire, HeadersWithEveryFieldShowTheirNumbersAndNames) {
  // Naming a generated class in code ties its generated source into the binary. The lookup by name
  // in RpcWireEncode makes no such reference, and finds only types that are linked in.
  ASSERT_NE(RPC_Request::descriptor(), nullptr);
  ASSERT_NE(RPC_ClientChannelOptions::descriptor(), nullptr);
  const char* const kCases[][2] = {
      {"rpc.RPC_Request", "request"},
      {"rpc.RPC_Response", "response"},
      {"rpc.RPC_ClientChannelOptions", "client_options"},
      {"rpc.RPC_ServerChannelOptions", "server_options"},
  };
  for (const auto& [type, name] : kCases) {
    SCOPED_TRACE(name);
    const std::string wire = RpcWireEncode(type, RpcWireTestdata(std::string(name) + ".textproto"));
    // A renumbered field changes the raw text, while a renamed one changes only the decoding by
    // schema below.
    EXPECT_EQ(ProtocDecodeRaw(wire), RpcWireTestdata(std::string(name) + ".decode_raw"));
    EXPECT_EQ(ProtocDecode(type, wire), RpcWireTestdata(std::string(name) + ".decode"));
  }
}

TEST(RpcWire, SmallRecordsMatchTheirFieldTables) {
  struct Case {
    const char* type;
    const char* text;
    const char* want;
  };
  // Raw decoding prints nested messages as blocks, 64-bit fixed fields in hex (0.5 is
  // 0x3fe0000000000000) and unprintable bytes in octal (0x7f is \177). Fields come out in number
  // order, so payload_type, number 10, follows number 9 although the text gives it earlier.
  const Case cases[] = {
      {"rpc.RPC_AuthMessage", R"(session_id: 1 protocol: "p" token: "t" error_detail: "e")",
       "1: 1\n2: \"p\"\n3: \"t\"\n4: \"e\"\n"},
      {"rpc.ConnectionFailureStatus", R"(type: 5 reason { message: "full" } backoff { seconds: 3 })",
       "1: 5\n2 {\n  3: \"full\"\n}\n3 {\n  1: 3\n}\n"},
      {"rpc.RPC_LogEntry",
       R"(type: 2 bytes: 10 request { id: 1 } response { id: 2 } payload: "p" payload_type: "t" peer_ip: 16777343
          peer_ip46: "\x7f\x00\x00\x01" peer_port: 80 bytes_after_filtering: 3 enqueue_time: 0.5 skiro_message: "s"
          status: "oops" talvex_root_id: 4)",
       "1: 2\n2: 10\n3 {\n  2: 1\n}\n4 {\n  3: 2\n}\n5: \"p\"\n6: 16777343\n7: 80\n8: \"\\177\\000\\000\\001\"\n9: 3\n"
       "10: \"t\"\n20: 0x3fe0000000000000\n21: \"s\"\n22: \"oops\"\n23: 0x0000000000000004\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ProtocDecodeRaw(RpcWireEncode(c.type, c.text)), c.want);
  }
}

TEST(RpcWire, EmptyRequestHeaderWithPayloadSizeZeroIsThreeBytes) {
  RPC_Request request;
  request.set_original_payload_size(0);
  // The zero is written because it was set explicitly. The tag is 27 * 8 + 0 = 216, which as a
  // varint is D8 01, followed by the value 00. The length 3 is passed because the literal contains
  // a NUL.
  EXPECT_EQ(request.SerializeAsString(), std::string("\xD8\x01\x00", 3));
}

}  // namespace
}  // namespace rpc
