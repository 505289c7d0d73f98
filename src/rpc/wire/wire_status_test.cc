/*
 * Checks the status conversions by table, first the legacy numbers alone, then each direction
 * against header text, and last both directions together through serialized bytes. Headers are
 * written as protobuf text, so a case shows exactly which fields are present, which matters
 * because the reader chooses its branch by presence. The fixture registers the spaces that the
 * cases name; the legacy stream test needs none and stands outside it.
 */
#include "rpc/wire/wire_status.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "base/status/init.h"
#include "base/status/testdata/test_extension.pb.h"
#include "base/status/testdata/test_space.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/wire/testdata/mixed_result.pb.h"

namespace rpc {
namespace {

using base::status::Status;
namespace rs = rpcstatus;

// The "TEST" space has to be registered, or UnmarshalStatus would not find it by name and the
// registered-space cases would take the path for unknown spaces.
class WireStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rs::Init();
    (void)base::status::test_space::TestSpaceRef();  // registers "TEST"
  }
};

// A typo in a case's text is reported together with the text, and the test goes on with whatever
// was parsed.
RPC_Response ParseResponse(const std::string& text) {
  RPC_Response response;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &response)) << text;
  return response;
}

// The two tables are not inverses: code 14 gives legacy 2, and legacy 2 gives code 4. Codes 28,
// 29, 1000 and -1 are there for the default branch, which gives 6.
TEST_F(WireStatusTest, LegacyNumbersBothWays) {
  // RPC code -> legacy status.
  const std::pair<rs::Code, rs::Legacy> to_legacy[] = {
      {0, 0},  {1, 4},  {2, 3},  {3, 4},  {4, 2},  {5, 5},  {6, 7},  {7, 8},  {8, 4},  {9, 4},  {10, 4},
      {11, 3}, {12, 3}, {13, 3}, {14, 2}, {15, 3}, {16, 3}, {17, 3}, {18, 3}, {19, 3}, {20, 4}, {21, 3},
      {22, 3}, {23, 4}, {24, 3}, {25, 3}, {26, 4}, {27, 4}, {28, 6}, {29, 6}, {1000, 6}, {-1, 6},
  };
  for (const auto& [code, legacy] : to_legacy) EXPECT_EQ(LegacyOfCode(code), legacy) << "code " << code;
  // Legacy status -> RPC code (6 is read as an application error instead).
  const std::pair<rs::Legacy, rs::Code> to_code[] = {
      {0, 0}, {1, 0}, {2, 4}, {3, 2}, {4, 3}, {5, 5}, {7, 6}, {8, 7}, {9, 1}, {1000, 1}, {-3, 1},
  };
  for (const auto& [legacy, code] : to_code) EXPECT_EQ(CodeOfLegacy(legacy), code) << "legacy " << legacy;
}

TEST_F(WireStatusTest, LegacyStatusOfAStatus) {
  EXPECT_EQ(LegacyStatus(Status()), 0);
  // Code 0 is success even with a space attached, just as for the null status above.
  EXPECT_EQ(LegacyStatus(Status(rs::RPCSpace(), 0, "")), 0);
  EXPECT_EQ(LegacyStatus(Status(rs::RPCSpace(), rs::kCancelled, "")), 7);
  EXPECT_EQ(LegacyStatus(Status(rs::AppSpace(), 3, "")), 6);
  // A status without a space counts as outside the RPC space, so code 5 gives 6 here although RPC
  // code 5 would give 5.
  EXPECT_EQ(LegacyStatus(Status(nullptr, 5, "")), 6);
}

TEST_F(WireStatusTest, MarshalWritesEachSpaceInItsFields) {
  // Built outside the table because the extension has to be set and checked first. It covers the
  // branch that writes the space's name, and the copying of the message set.
  Status with_detail(base::status::test_space::TestSpaceRef(), 9, "nine");
  base::status::testing::Payload payload;
  payload.set_note("why");
  ASSERT_TRUE(with_detail.SetExtension(base::status::testing::Payload::descriptor()->extension(0), payload).ok());
  struct Case {
    const char* name;
    Status st;
    bool ok_as_one;
    std::string want;
  };
  const Case cases[] = {
      {"rpc", Status(rs::RPCSpace(), rs::kServerDeadlineExceeded, "slow"), false,
       R"(status: 2 error_detail: "slow" error_code: 14)"},
      {"rpc code beyond the table", Status(rs::RPCSpace(), 28, ""), false, "status: 6 error_code: 28"},
      {"application", Status(rs::AppSpace(), 7, "app"), false,
       R"(status: 6 error_detail: "app" app_code: 7 canonical_code: 2)"},
      {"zero application", Status(rs::ZeroAppSpace(), 1, ""), false, "status: 6 app_code: 0 canonical_code: 2"},
      {"other space, with detail set", with_detail, false,
       R"(status: 6 error_detail: "nine" app_code: 9 error_code: 9 error_space: "TEST" )"
       R"(error_payload { [base.status.testing.Payload] { note: "why" } } canonical_code: 2)"},
      {"generic", Status(nullptr, 5, ""), false, R"(status: 6 app_code: 5 error_code: 5 error_space: "generic" canonical_code: 5)"},
      {"success", Status(), false, ""},
      {"success as one", Status(), true, "status: 1"},
      {"code 0 with a message", Status(rs::AppSpace(), 0, "fine"), true, R"(status: 1 error_detail: "fine")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What an earlier status left is replaced, except the space and canonical code.
    RPC_Response response = ParseResponse(R"(status: 4 error_detail: "old" app_code: 3 error_code: 1 error_payload {})");
    // The response starts with fields left by another status, so the success case, whose expected
    // text is empty, proves that they are cleared and not merely overwritten.
    MarshalStatus(&response, c.st, c.ok_as_one);
    // The whole header is compared as text, so a field that is set without being listed in the
    // case fails too.
    EXPECT_EQ(response.ShortDebugString(), c.want);
  }
}

// Each case feeds one combination of fields, including those that lack the legacy status or the
// code. The canonical code is checked beside the text because a sender's value can replace the
// space's own: TEST::ONE has 5, but reads as 9 when the header says 9.
TEST_F(WireStatusTest, UnmarshalReadsEveryForm) {
  struct Case {
    const char* name;
    std::string response;
    std::string want;  // the status's text form, "OK" for success
    base::status::Code want_canonical;
  };
  const Case cases[] = {
      {"rpc code", R"(error_code: 14 error_detail: "slow" status: 2)", "RPC::SERVER_DEADLINE_EXCEEDED: slow", 4},
      {"legacy only", "status: 7", "RPC::CANCELLED", 1},
      {"legacy above 8", "status: 9", "RPC::ERROR", 2},
      {"negative legacy", "status: -1", "RPC::ERROR", 2},
      {"application", R"(status: 6 app_code: 7 error_detail: "app" canonical_code: 5)", "APP::7: app", 5},
      {"application code without legacy status", "app_code: 3", "APP::3", 2},
      {"application error without code", "status: 6", "ZERO_APP::1", 2},
      {"registered space", R"(error_code: 1 error_space: "TEST" status: 6 app_code: 1)", "TEST::ONE", 5},
      {"registered space, sender's canonical code", R"(error_code: 1 error_space: "TEST" canonical_code: 9)",
       "TEST::ONE", 9},
      {"unregistered space", R"(error_code: 9 error_space: "ELSEWHERE" error_detail: "far")", "ELSEWHERE::9: far", 2},
      {"unregistered space, sender's canonical code", R"(error_code: 9 error_space: "ELSEWHERE" canonical_code: 8)",
       "ELSEWHERE::9", 8},
      {"generic ignores the canonical code", R"(error_code: 5 error_space: "generic" canonical_code: 9)",
       "generic::not_found", 5},
      {"error code 0 with a detail", R"(error_code: 0 error_detail: "x" status: 4)", "OK", 0},
      {"ok as one", "status: 1", "OK", 0},
      {"empty header", "", "OK", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status st = UnmarshalStatus(ParseResponse(c.response));
    EXPECT_EQ(st.String(), c.want);
    EXPECT_EQ(st.CanonicalCode(), c.want_canonical);
    if (c.want == "OK") {
      // The text "OK" alone would not show that the detail sent with error code 0 was dropped; a
      // null status does.
      EXPECT_TRUE(st.is_null());
    }
  }
  const Status unknown = UnmarshalStatus(ParseResponse(R"(error_code: 9 error_space: "ELSEWHERE")"));
  EXPECT_EQ(unknown.SpaceName(), "ELSEWHERE");
  // Reading a status from an unknown space keeps its name in the status but must not add the space
  // to the registry, where later lookups would find it.
  EXPECT_EQ(base::status::FindSpace("ELSEWHERE"), nullptr);
}

TEST_F(WireStatusTest, StatusesSurviveTheWire) {
  Status detailed(rs::AppSpace(), 12, "with payload");
  base::status::testing::Payload payload;
  payload.set_number(3);
  ASSERT_TRUE(detailed.SetExtension(base::status::testing::Payload::descriptor()->extension(0), payload).ok());
  // Covers each space branch of MarshalStatus except the null one. RPC code 29 is outside the
  // legacy table and goes out with legacy status 6, yet it returns to the RPC space because the
  // reader looks at error_code first.
  const Status cases[] = {
      Status(rs::RPCSpace(), rs::kUnreachable, "gone"),
      Status(rs::RPCSpace(), 29, ""),
      detailed,
      Status(rs::ZeroAppSpace(), 1, "zero"),
      Status(base::status::test_space::TestSpaceRef(), 2, "two"),
  };
  for (const Status& st : cases) {
    SCOPED_TRACE(st.String());
    RPC_Response response;
    MarshalStatus(&response, st, false);
    RPC_Response received;
    // Goes through serialized bytes, so that what is tested is what a peer would parse and not the
    // object in memory.
    ASSERT_TRUE(received.ParseFromString(response.SerializeAsString()));
    const Status back = UnmarshalStatus(received);
    // The receiver keeps the sender's canonical code as an override, so the records differ in
    // that alone.
    EXPECT_TRUE(ShallowEqual(back, st));
    EXPECT_EQ(back.String(), st.String());
    EXPECT_EQ(back.CanonicalCode(), st.CanonicalCode());
    // Presence is compared on its own, because the content check below is skipped when either side
    // has no set and would let a lost one pass.
    EXPECT_EQ(back.message_set() != nullptr, st.message_set() != nullptr);
    if (st.message_set() != nullptr && back.message_set() != nullptr) {
      EXPECT_EQ(back.message_set()->SerializeAsString(), st.message_set()->SerializeAsString());
    }
  }
}

TEST(LegacyStream, MixedResultMessageNeedsBothFields) {
  EXPECT_EQ(LegacyStreamError("").message(), "incompatible legacy stream message");
  const base::Error detailed = LegacyStreamError("bad");
  EXPECT_EQ(detailed.message(), "incompatible legacy stream message: bad");
  // The sentinel must still be found after a detail has been added, since callers match on it and
  // not on the text.
  EXPECT_TRUE(base::Is(detailed, kErrIncompatibleLegacyStream));

  const testing::MixedResult mixed;
  EXPECT_TRUE(MixedResultMessage(&mixed).ok());
  const testing::StreamMessageOnly half;
  EXPECT_EQ(MixedResultMessage(&half).message(),
            "incompatible legacy stream message: underlying message must have StreamMessage and ResultMessage "
            "fields, got rpc.testing.StreamMessageOnly");
  // A null message has no descriptor; it must give the same kind of error instead of being
  // dereferenced.
  EXPECT_TRUE(base::Is(MixedResultMessage(nullptr), kErrIncompatibleLegacyStream));
}

}  // namespace
}  // namespace rpc
