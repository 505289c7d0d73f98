/*
 * Checks that RedactHeader copies a fixed set of clear fields and drops the rest, for requests,
 * responses and the messages nested in them. Headers are parsed from text format and redacted, and
 * the copy's debug text is compared whole, so one extra or missing field fails the case. The last
 * two tests cover fields outside the schema and calls through the protobuf Message base class,
 * where an unsupported type ends the process.
 */
#include "rpc/core/redact.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "base/log/init.h"
#include "base/testutil/read_file.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc {
namespace {

template <class Header>
Header ParseHeader(const std::string& text) {
  Header header;
  // Not ASSERT_TRUE, because a fatal gtest assertion needs a void function. After a parse failure
  // the test goes on with whatever was read.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &header)) << text;
  return header;
}

std::string RedactTestdata(const std::string& name) {
  return base::testutil::ReadFile(std::string(HALVANE_SOURCE_DIR) + "/src/rpc/proto/testdata/" + name);
}

TEST(RedactHeader, FullHeadersKeepOnlyTheirClearFields) {
  // The headers with every field set, from the schema's tests.
  const auto request = ParseHeader<RPC_Request>(RedactTestdata("request.textproto"));
  // The adjacent literals join into one string, so the space that ends a piece is part of the
  // match.
  EXPECT_EQ(RedactHeader(request).ShortDebugString(),
            R"(type: 4 id: 1234567890123 method: "Service.Method" deadline: 2.5 suppress_dups: true trace_mask: 16385 )"
            R"(global_id: 77 desired_format: 3 )"
            R"(sec_header { session_id: 9 protection_type: 1 delegation: 16 requested_protection_type: 3 } streaming: true )"
            R"(stream_header { sequence: 1 end_of_data: true end_of_stream: true pure_control_message: true )"
            R"(initial_client_tokens: 7 initial_server_tokens: 8 message_based_tokens: true token_unit: BYTE } )"
            R"(original_payload_size: 300 criticality: 3)");

  // The replacement stream header also sets tokens, status, privacy_context and the automatic
  // token flags, which must all vanish. message_based_tokens and token_unit vanish here too,
  // although a request keeps them: the clear set differs by header kind.
  auto response = ParseHeader<RPC_Response>(RedactTestdata("response.textproto"));
  *response.mutable_stream_header() = ParseHeader<StreamHeader>(
      R"(sequence: 1 tokens: 2 end_of_data: true end_of_stream: true pure_control_message: true status { code: 3 } )"
      R"(initial_client_tokens: 7 initial_server_tokens: 8 message_based_tokens: true privacy_context {} )"
      R"(token_unit: BYTE automatic_client_tokens: true automatic_server_tokens: true)");
  EXPECT_EQ(RedactHeader(response).ShortDebugString(),
            R"(type: 4 status: 6 id: 1234567890123 app_code: 42 server_elapsed: 0.25 server_id: 99 )"
            R"(server_start: 1700000000.5 payload_format: 1 sec_header { session_id: 9 } final_response: false )"
            R"(error_code: 9 error_space: "space" )"
            R"(stream_header { sequence: 1 end_of_data: true end_of_stream: true pure_control_message: true )"
            R"(initial_client_tokens: 7 initial_server_tokens: 8 } canonical_code: 5 original_payload_size: 20)");
}

TEST(RedactHeader, PresenceIsKeptFieldByField) {
  struct Case {
    const char* name;
    std::string request;  // empty for a response case
    std::string response;
    std::string want;
  };
  // Presence is copied, not just non-zero values: "type: 0" and "final_response: false" must
  // survive, so that a reader can tell a field set to its default from an absent one.
  const Case cases[] = {
      {"request with type, id and method", R"(type: 0 id: 5 method: "S.M")", "", R"(type: 0 id: 5 method: "S.M")"},
      {"request without stream header", "id: 5", "", "id: 5"},
      {"request with an empty stream header", "id: 5 stream_header {}", "", "id: 5 stream_header { }"},
      {"request extensions and privacy context stay out",
       R"(request_extensions {} privacy_context {} encrypted_extensions: "x" payload_format: 1 )"
       R"(traced_info { parent_span_id: 1 } talvex_context { originator: "o" })",
       "", ""},
      {"final_response present and false", "", "final_response: false", "final_response: false"},
      {"final_response absent", "", "id: 1", "id: 1"},
      {"response with an empty stream header", "", "stream_header {}", "stream_header { }"},
      {"error detail, payload and extensions stay out", "",
       R"(error_detail: "secret" error_payload {} response_extensions {} privacy_context {} seqno: 4)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case fills one of the two texts, and an empty request text selects the response branch.
    if (!c.request.empty()) {
      EXPECT_EQ(RedactHeader(ParseHeader<RPC_Request>(c.request)).ShortDebugString(), c.want);
    } else {
      EXPECT_EQ(RedactHeader(ParseHeader<RPC_Response>(c.response)).ShortDebugString(), c.want);
    }
  }
}

TEST(RedactHeader, FieldsUnknownToThisProcessStayOut) {
  RPC_Request request;
  request.set_id(3);
  // Field 99 is no field of the schema: a newer peer's addition, which may be private.
  request.mutable_unknown_fields()->AddLengthDelimited(99, "private");
  // Serialization writes unknown fields back out, so a surviving field 99 would make the bytes
  // differ from those of a plain "id: 3".
  EXPECT_EQ(RedactHeader(request).SerializeAsString(), ParseHeader<RPC_Request>("id: 3").SerializeAsString());
}

TEST(RedactHeaderDeathTest, AnyMessageGivesACopyOfItsKindAndOthersStopTheProcess) {
  const RPC_Request request = ParseHeader<RPC_Request>("id: 1 package_name: \"p\"");
  // The cast selects the overload that takes any Message and returns an owned copy; without it the
  // typed overload would be called.
  const std::unique_ptr<google::protobuf::Message> copy = RedactHeader(static_cast<const google::protobuf::Message&>(request));
  ASSERT_NE(dynamic_cast<RPC_Request*>(copy.get()), nullptr);
  EXPECT_EQ(copy->ShortDebugString(), "id: 1");
  EXPECT_EQ(request.ShortDebugString(), R"(id: 1 package_name: "p")");

  const RPC_AuthMessage other;
  // The statement runs in a child process, so setting up logging there leaves this process as it
  // was. The expected text is a regular expression matched against the child's stderr.
  EXPECT_DEATH(
      {
        base::log::Init();
        RedactHeader(static_cast<const google::protobuf::Message&>(other));
      },
      "rpc: unknown header type rpc.RPC_AuthMessage");
}

}  // namespace
}  // namespace rpc
