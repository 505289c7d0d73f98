// The privacy schemas' wire form, read back by an independent decoder: protoc's raw decoding of
// what the C++ code encodes must show each field under the number its schema table gives.
#include <fstream>
#include <memory>
#include <sstream>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "base/status/proto/message_set.pb.h"
#include "base/testutil/child.h"
#include "privacy/proto/monitoring_data.pb.h"
#include "privacy/proto/privacy_context.pb.h"

namespace privacy::context {
namespace {

// Reads the whole file in binary mode, so that comparisons see its exact bytes. A file that cannot
// be opened is recorded as a failure, but the function carries on and returns what it read,
// because gtest's ASSERT macros cannot be used in a function that returns a value.
std::string WireTestRead(const std::string& name) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/src/privacy/proto/testdata/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The message of the full type name `type` given by `text` (text form), encoded and decoded by
// protoc --decode_raw.
std::string WireTestDecodeRaw(const std::string& type, const std::string& text) {
  // Finds only types whose generated code is linked into the test binary, which is why the tests
  // below refer to a type of each schema directly.
  const auto* descriptor = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(type);
  if (descriptor == nullptr) {
    ADD_FAILURE() << "no message " << type;
    return "";
  }
  // The factory owns the prototype, but New() hands over a fresh message that the caller must
  // delete, hence the unique_ptr.
  std::unique_ptr<google::protobuf::Message> message(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, message.get())) << type << ": " << text;
  // The encoded bytes go to protoc as its input. Raw decoding knows no schema and prints bare
  // field numbers and values, so a field declared with the wrong number or wire type shows up as a
  // difference. The test needs protoc to be runnable by that name.
  return base::testutil::RunChild({"protoc", "--decode_raw"}, {}, {}, message->SerializeAsString()).out;
}

TEST(PrivacyWire, ContextWithEveryFieldMatchesItsFieldTables) {
  // The generated code of each schema is linked in through these types.
  ASSERT_NE(PrivacyContext::descriptor(), nullptr);
  // Input and expected output are files here; a field added to the input needs its line in the
  // decoded file too.
  EXPECT_EQ(WireTestDecodeRaw("privacy.context.PrivacyContext", WireTestRead("privacy_context.textproto")),
            WireTestRead("privacy_context.decode_raw"));
}

// Covers the smaller records in a table, each row naming a type, its text form and the raw
// decoding expected for it.
TEST(PrivacyWire, OtherRecordsMatchTheirFieldTables) {
  ASSERT_NE(go::MonitoringData::descriptor(), nullptr);
  ASSERT_NE(proto2::bridge::MessageSet::descriptor(), nullptr);
  struct Case {
    const char* type;
    // Escapes inside the raw string literals reach the text-format parser undecoded, so "\x00"
    // there is one zero byte and does not end the C string.
    const char* text;
    const char* want;
  };
  // How to read the expected side: an empty submessage prints as "" because only its zero length
  // is on the wire. Enums and booleans print as numbers. A fixed 64-bit value prints in hex, so
  // rand_lo 1 is 0x0000000000000001. A negative int32 is sign-extended to 64 bits and shown
  // unsigned, so -1 is 18446744073709551615. Repeated values print one line each, so [26, 1] gives
  // two lines for field 26. In bytes, printable characters stay as they are: 0x70 shows as p, and
  // 0xa0 0x33 as \240 followed by 3.
  const Case cases[] = {
      {"privacy.context.DarkLaunchEvaluation",
       "clear_semantic_purpose {} clear_processing_purpose {} remove_origin_associated_product_id {} "
       "clear_dma52_cross_use_offered_together {} clear_limited_manual_access {} clear_cloud_processing_infrastructure {}",
       "4: \"\"\n7: \"\"\n10: \"\"\n12: \"\"\n15: \"\"\n18: \"\"\n"},
      {"privacy.context.DarkLaunchEvaluation",
       "remove_semantic_purpose {} remove_processing_purpose {} remove_dma52_cross_use_offered_together {} "
       "remove_limited_manual_access {} remove_cloud_processing_infrastructure {}",
       "5: \"\"\n8: \"\"\n13: \"\"\n16: \"\"\n19: \"\"\n"},
      {"privacy.context.PrivacyAttributesSetter", "custom_execution_id: 5", "5: 5\n"},
      {"privacy.context.BitfieldMasks",
       R"(maybe_apply_defaults_logical_or_mask: "\x00\x10\x70\xa0\x33" request_level_propagation_mask: "\x00\x00\x00\x06")",
       "1: \"\\000\\020p\\2403\"\n2: \"\\000\\000\\000\\006\"\n"},
      {"privacy.context.PrivacyContextTraceInfo",
       R"(label: "Sending" privacy_context { id { rand_lo: 1 } } language: LANGUAGE_HALVANE receive_request: BIDI_DREMKO)",
       "1: \"Sending\"\n2 {\n  4 {\n    1: 0x0000000000000001\n  }\n}\n3: 3\n5: 2\n"},
      {"privacy.context.PrivacyContextTraceInfo", "send_request: GRPC", "4: 3\n"},
      {"privacy.context.PrivacyContextTraceInfo", "send_response: HTTP", "6: 4\n"},
      {"privacy.context.PrivacyContextTraceInfo", "receive_response: UNARY_DREMKO", "7: 1\n"},
      {"privacy.context.PrivacyContextTraceInfo", "user_action: true", "8: 1\n"},
      {"privacy.context.PrivacyContextDeltaTraceInfo",
       "product_id: 101 language: LANGUAGE_HALVANE action: DEFAULT_BITFIELD_VALUE processing_purpose: 18 "
       "trellick_approval_id: 8 dma52_cross_use_offered_together: true promise_of_enforcement_return_policy: 1 "
       "dma52_processing_type: 2 ads_processing_purpose: 15 request_policy_rollout_enforcement_mode: 20 "
       "policies_breakglass: 22 ostrel_run_uid: 23 prev_semantic_purpose: 24 new_semantic_purpose: 25 "
       "deferred_semantic_purposes: [26, 1] osprane_approval_id: 27 injected_semantic_purpose: 28 "
       "post_access_filtering_policy: 30 evaluation_id: 32 dark_launch_evaluation_applied: true "
       "bitfield_value: true bitfield_value_index: 12 injected_limited_manual_access: true "
       "injected_halvane_cloud_platform_infrastructure: true",
       "2: 101\n4: 3\n5: 64\n7: 18\n8: 8\n9: 1\n11: 1\n13: 2\n15: 15\n20: 20\n22: 22\n23: 23\n24: 24\n25: 25\n"
       "26: 26\n26: 1\n27: 27\n28: 28\n30: 30\n32: 32\n34: 1\n37: 1\n38: 12\n39: 1\n40: 1\n"},
      {"privacy.context.PrivacyContextDefaultTraceInfo",
       "inactive_reason: REASON_EXISTING_ORIGIN_PRODUCT_ID existing_product_id: 7", "1: 2\n2: 7\n"},
      {"proto2.bridge.MessageSet",
       R"([privacy.context.PrivacyContextTraceInfo.message_set_extension] { label: "Received" } )"
       "[privacy.context.PrivacyContextDeltaTraceInfo.message_set_extension] { action: CLEAR_OSTREL_RUN_UID }",
       "1 {\n  2: 391707468\n  3 {\n    1: \"Received\"\n  }\n}\n1 {\n  2: 518215928\n  3 {\n    5: 43\n  }\n}\n"},
      {"privacy.context.go.MonitoringData",
       "has_ddt: true has_prc: true origin_product_id: -1 has_privacy_context_id: true no_pc_wrapper: true "
       "protocol_type: \"UNARY_DREMKO\" has_sot: true policy_evaluation_results { failure_policy_id: 27 } "
       "processing_purpose: PRODUCT_PERSONALIZATION poe_enforced_return_policies: DMA52 "
       "default_origin_product_id_sent: true semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY has_cpc: true",
       "1: 1\n2: 1\n3: 18446744073709551615\n4: 1\n5: 1\n6: \"UNARY_DREMKO\"\n7: 1\n9 {\n  27: 27\n}\n10: 3\n11: 1\n"
       "12: 1\n13: 1\n14: 1\n"},
  };
  for (const Case& c : cases) {
    // A mismatch names the type and input text, since many rows share a type; EXPECT lets the
    // remaining rows run.
    EXPECT_EQ(WireTestDecodeRaw(c.type, c.text), c.want) << c.type << ": " << c.text;
  }
}

}  // namespace
}  // namespace privacy::context
