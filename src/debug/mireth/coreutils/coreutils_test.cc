/*
 * Pins the exact bytes and error texts that the coreutils conversions produce. The metadata test
 * runs a table of tokens through RequestMetadata, each wrapped in a side channel built from text,
 * some with debug settings added. The extension test sends one message set through both Set
 * functions and compares the copies with their type ids. The convert tests check statuses and
 * talvex tags against their text forms.
 */
#include "debug/mireth/coreutils/coreutils.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/context.h"
#include "base/status/status.h"
#include "debug/mireth/proto/debug_settings.pb.h"
#include "debug/mireth/proto/request_extension.pb.h"
#include "debug/mireth/testing/fixtures.h"
#include "debug/talvex/talvex.h"

namespace debug::mireth::coreutils {
namespace {

using ::frameworks::debug::settings::proto::DebugSettingsExtension;
using testing::Base64URL;
using testing::Encode;
using testing::RequestExtensionText;
using testing::TextBytes;

constexpr std::string_view kLegacyType = "mireth.core.LegacyRequestMetadata";

// What the consent token of a legacy owner must be: the signed settings exactly as received.
const std::string& SignedSettingsBytes() {
  // Built once, so that the side channel and the expected consent token are made from the same
  // bytes.
  static const auto* bytes = new std::string(Encode("mireth.core.TracerMetadata", "name: \"consent\" trace_id: 3"));
  return *bytes;
}

// A DebugSettingsExtension whose signed settings hold SignedSettingsBytes() as unknown fields.
void AddDebugSettings(proto2::bridge::MessageSet& set) {
  const std::string& inner = SignedSettingsBytes();
  // The length is written below as a single byte, which as a varint can only express sizes up to
  // 127.
  ASSERT_LT(inner.size(), 128u);
  // The signed settings are appended by hand in wire form: 0x12 is the tag of field 2 with a
  // length-delimited value (2 << 3 | 2), followed by the length and the bytes.
  const std::string bytes = Encode("frameworks.debug.settings.proto.DebugSettingsExtension", "token: \"t\"") +
                            '\x12' + static_cast<char>(inner.size()) + inner;
  // ASSERT_TRUE needs a function that returns void; on failure it leaves this helper, not the test
  // that called it.
  ASSERT_TRUE(set.MutableExtension(DebugSettingsExtension::message_set_extension)->ParseFromString(bytes));
}

TEST(CoreutilsRequestMetadata, ReadsEveryTokenFormat) {
  // Paired with legacy_tracer below: high comes back as start_time_micro, low as span_id and
  // workflow_id as trace_id, so a change to one string needs the same change in the other.
  const std::string legacy_processor = "processor_id { system: \"sysx\" id { high: 1700000000000001 low: 77 } } workflow_id: 99";
  const std::string legacy_tracer =
      "tracer_metadata { trace_id: 99 span_id: 77 start_time_micro: 1700000000000001 system: \"sysx\" } ";
  // The ulmira case carries the unparsable quendel_id "zz" to show that it is not read when
  // ulmira_id is set, and two debug types of which DISABLED must win. The hex cases cover mixed
  // case with leading zeros, a prefix that stops the parse at the x, and 17 digits whose value is
  // 2^64, one more than 64 bits hold.
  const struct {
    std::string name;
    // For format 0 this is the base64 text, not the message bytes beneath it.
    std::string token;  // the token's bytes
    int format;
    // Also true for the raw token and the legacy one without a user, where the settings must leave
    // no trace in the result.
    bool settings;      // the side channel also holds debug settings
    // An empty text in a failing case means that only the failure is checked, not its wording.
    std::string want;   // the RequestMetadata's text form, or the error's text
    bool fails;
  } cases[] = {
      {"raw", Encode("mireth.core.RequestMetadata",
                     "tracer_metadata { trace_id: 5 span_id: 6 name: \"up\" } state: TRACING_STATE_DISABLED owner { ulmira_id: 9 }"),
       1, true, "tracer_metadata { trace_id: 5 span_id: 6 name: \"up\" } state: TRACING_STATE_DISABLED owner { ulmira_id: 9 }",
       false},
      {"raw garbage", "\xff\xff", 1, false, "proto: cannot parse invalid wire-format data", true},
      {"legacy ulmira with consent",
       Base64URL(Encode(kLegacyType, "debug_metadata { debug_type: MIRETH_ENABLED } debug_metadata { debug_type: MIRETH_DISABLED } "
                                     "identity { ulmira_id: 42 quendel_id: \"zz\" } " + legacy_processor)),
       0, true,
       legacy_tracer + "state: TRACING_STATE_DISABLED owner { ulmira_id: 42 user_consent_token: " + TextBytes(SignedSettingsBytes()) + " }",
       false},
      {"legacy quendel in hex",
       Base64URL(Encode(kLegacyType, "debug_metadata { debug_type: MIRETH_DETAILED_LOGGING } identity { quendel_id: \"00fF00ff00FF00Fa\" } " +
                                         legacy_processor)),
       0, false, legacy_tracer + "state: TRACING_STATE_ENABLED owner { quendel_id: 0x00ff00ff00ff00fa }", false},
      {"legacy without user: no consent taken",
       Base64URL(Encode(kLegacyType, "debug_metadata { debug_type: 7 } " + legacy_processor)), 0, true,
       legacy_tracer + "state: TRACING_STATE_UNSPECIFIED", false},
      {"legacy quendel not hex", Base64URL(Encode(kLegacyType, "identity { quendel_id: \"0x12\" }")), 0, false,
       "strconv.ParseUint: parsing \"0x12\": invalid syntax", true},
      {"legacy quendel too long", Base64URL(Encode(kLegacyType, "identity { quendel_id: \"10000000000000000\" }")), 0, false,
       "strconv.ParseUint: parsing \"10000000000000000\": value out of range", true},
      {"legacy padded", Base64URL(Encode(kLegacyType, "workflow_id: 1")) + "=", 0, false, "", true},
      {"legacy standard alphabet", "+/8", 0, false, "", true},
      {"legacy not a message", Base64URL("\xff\xff"), 0, false, "proto: cannot parse invalid wire-format data", true},
      {"unknown format", "", 7, false, "unsupported token format: 7", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = testing::SideChannel(RequestExtensionText(c.token, c.format));
    if (c.settings) AddDebugSettings(set);
    auto got = RequestMetadata(&set);
    if (c.fails) {
      ASSERT_FALSE(got);
      if (!c.want.empty()) {
        EXPECT_EQ(got.error().message(), c.want);
      }
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // Comparing wire bytes also catches differences in presence, such as an owner that is set but
    // has no fields. The text form is printed only to make a mismatch readable.
    EXPECT_EQ(got->SerializeAsString(), Encode("mireth.core.RequestMetadata", c.want)) << got->ShortDebugString();
  }
}

TEST(CoreutilsRequestMetadata, WithoutTheExtension) {
  // A missing set and a set that holds only other extensions must both give the same sentinel.
  EXPECT_TRUE(base::Is(RequestMetadata(nullptr).error(), kErrNoRequestMetadata));
  proto2::bridge::MessageSet settings_only;
  AddDebugSettings(settings_only);
  auto got = RequestMetadata(&settings_only);
  ASSERT_FALSE(got);
  // Callers match the sentinel with base::Is, so its identity is checked as well as its text.
  EXPECT_TRUE(base::Is(got.error(), kErrNoRequestMetadata));
  EXPECT_EQ(got.error().message(), "no mireth request metadata found in side channel");
  EXPECT_EQ(base::Error(kErrNoDebugSettings).message(), "no debug settings found in side channel");
}

// Every extension is copied, those this process knows and those it does not (the status test
// payload is not linked here, so it stays an unknown item).
TEST(CoreutilsExtensions, CopiesEveryExtensionWithItsTypeId) {
  const auto set = testing::SideChannel(
      "[mireth.RequestExtensionProto] { token: \"tok\" token_format: 1 } "
      "[frameworks.debug.settings.proto.DebugSettingsExtension] { token: \"s\" } "
      "[base.status.testing.Payload] { note: \"n\" number: 7 }");
  // Listed by rising type id, the order that the copies are sorted into below.
  const std::pair<std::string, int> want[] = {
      {Encode("base.status.testing.Payload", "note: \"n\" number: 7"), 424242},
      {Encode("mireth.RequestExtensionProto", "token: \"tok\" token_format: 1"), 122210290},
      {Encode("frameworks.debug.settings.proto.DebugSettingsExtension", "token: \"s\""), 157792538},
  };
  // The same set goes through both functions, and the payload field of the other direction must
  // stay empty.
  for (bool response : {false, true}) {
    ::mireth::core::RPCPayload payload;
    (response ? SetResponseExtension : SetRequestExtension)(&set, &payload);
    const auto& copied = response ? payload.serialized_response_extension() : payload.serialized_request_extension();
    EXPECT_EQ((response ? payload.serialized_request_extension() : payload.serialized_response_extension()).size(), 0);
    std::vector<std::pair<std::string, int>> got;
    for (const auto& p : copied) got.emplace_back(p.proto_bytes(), p.ms_extension());
    // Known extensions are copied before unknown items, so 424242 arrives last although its id is
    // the smallest. Sorting keeps the expectation independent of that.
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.second < b.second; });  // by type id
    EXPECT_EQ(got, std::vector(std::begin(want), std::end(want)));
  }
  ::mireth::core::RPCPayload payload;
  // One null argument at a time: a null set must leave the payload untouched, and a null payload
  // must simply be tolerated.
  SetRequestExtension(nullptr, &payload);
  SetRequestExtension(&set, nullptr);
  EXPECT_EQ(payload.ByteSizeLong(), 0u);
}

// Maps every code to 5, so a status made with code 1 shows whether the space's own code or the
// canonical one was written.
class CoreutilsTestSpace final : public base::status::Space {
 public:
  base::status::Code CanonicalCode(const base::status::Status&) const override { return 5; }
  std::string CodeText(base::status::Code) const override { return ""; }
  std::string Name() const override { return "MIRETH_TEST"; }
};

TEST(CoreutilsConvert, StatusProtoCarriesTheCanonicalCode) {
  EXPECT_FALSE(ToStatusProto(nullptr));
  const base::status::Status spaced(std::make_shared<CoreutilsTestSpace>(), 1, "gone");
  auto got = ToStatusProto(&spaced);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ShortDebugString(), "code: 5 space: \"MIRETH_TEST\" message: \"gone\" canonical_code: 5");
  // A default status is still a status: it gives a message with its fields set explicitly, zero
  // code and empty message included, whereas only a null pointer gives nothing.
  const base::status::Status ok;
  EXPECT_EQ(ToStatusProto(&ok)->ShortDebugString(), "code: 0 space: \"generic\" message: \"\" canonical_code: 0");
}

TEST(CoreutilsConvert, TalvexTagsOnePerTag) {
  EXPECT_TRUE(ToTalvexTags(nullptr).empty());
  // Two different keys, to check that each tag gets an entry of its own and that the order is
  // kept.
  auto ctx = talvex::NewContext(base::Background(), {{"svc", "a"}, {"other", "b"}});
  ASSERT_TRUE(ctx);
  const auto handle = talvex::FromContext(*ctx);
  std::vector<std::string> got;
  for (const auto& tag : ToTalvexTags(handle.get())) got.push_back(tag.ShortDebugString());
  EXPECT_EQ(got, (std::vector<std::string>{"service_name: \"svc\" tags: \"a\"", "service_name: \"other\" tags: \"b\""}));
}

}  // namespace
}  // namespace debug::mireth::coreutils
