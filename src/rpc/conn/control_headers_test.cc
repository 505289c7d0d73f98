/*
 * Checks the pre-built headers with an independent decoder: each one is piped through the protoc
 * command, and its text output must name exactly the expected fields and values.
 */
#include "rpc/conn/control_headers.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testutil/child.h"
#include "rpc/core/server_id.h"
#include "rpc/start/init.h"

namespace rpc {
namespace {

// protoc's text form of `header` decoded as `type` of the wire schema.
std::string DecodedControlHeader(const observability::util::protoraw::Message& header, const std::string& type) {
  // The import root; the proto file passed to protoc is named relative to it.
  const std::string src = std::string(HALVANE_SOURCE_DIR) + "/src";
  base::testutil::ChildRun run = base::testutil::RunChild(
      {"protoc", "--proto_path=" + src, "--decode=rpc." + type, "rpc/proto/rpc.proto"}, {}, {},
      header.SerializeAsString());
  // An EXPECT, because ASSERT cannot be used in a function that returns a value; protoc's own
  // error text is shown on failure.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

TEST(ControlHeadersTest, ProtocReadsEveryRequestAndResponseHeader) {
  Init();  // draws the server id, then builds the headers
  // A zero id would make the server_id comparison below weak.
  ASSERT_NE(ServerID(), 0u);
  for (int type = 0; type <= 10; ++type) {
    const auto* request = ControlHeader(Side::kClient, type);
    const auto* response = ControlHeader(Side::kServer, type);
    ASSERT_NE(request, nullptr);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(DecodedControlHeader(*request, "RPC_Request"), "type: " + std::to_string(type) + "\nid: 0\n");
    EXPECT_EQ(DecodedControlHeader(*response, "RPC_Response"),
              "type: " + std::to_string(type) + "\nid: 0\nserver_id: " + std::to_string(ServerID()) + "\n");
  }
  // One below and one above the valid range.
  for (int type : {-1, 11}) {
    EXPECT_EQ(ControlHeader(Side::kClient, type), nullptr) << type;
    EXPECT_EQ(ControlHeader(Side::kServer, type), nullptr) << type;
  }
}

}  // namespace
}  // namespace rpc
