// The wire form of the messages with presence rules, checked against protoc itself.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/bytes.h"
#include "base/format.h"
#include "base/hex.h"
#include "offline/external/attest/proto/messages.h"
#include "offline/external/attest/proto/service.h"

namespace offline::external::attest::proto {
namespace {

namespace gp = google::protobuf;

// The callers put spaces between records for legibility, so this relies on base::HexDecode
// accepting them.
std::string Unhex(std::string_view hex) {
  const base::Bytes bytes = base::HexDecode(hex).value();
  return std::string(bytes.begin(), bytes.end());
}

// The tests compare hex instead of raw bytes so that a mismatch prints legibly; Hex(Unhex(x)) also
// drops the spaces of a golden value.
std::string Hex(const std::string& bytes) {
  return base::HexEncode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Runs protoc on the schema with `mode` (--encode=T or --decode=T) and `input` on its standard
// input; returns its standard output.
std::string RunProtoc(const std::string& mode, const std::string& input) {
  // The process id keeps test processes that run at the same time apart. Calls within one process
  // reuse the same names, so they must not overlap.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("wire_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in = dir / "in", out = dir / "out";
  // The temporary stream is closed at the end of this statement, so the input is complete on disk
  // before protoc starts.
  std::ofstream(in, std::ios::binary) << input;
  const std::string cmd = "protoc --proto_path=" HALVANE_SOURCE_DIR
                          "/src/offline/external/attest/proto " +
                          mode + " remote_attestation.proto <" + in.string() + " >" + out.string();
  // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value; the
  // directory is thus also removed after a failure.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::stringstream got;
  // An empty output file makes this insertion set failbit on `got`, which is harmless: str() still
  // gives "", as the cases with no wire bytes need.
  got << std::ifstream(out, std::ios::binary).rdbuf();
  std::filesystem::remove_all(dir);
  return got.str();
}

// The bytes 0x01 to 0x14, so the length, 20, is also 0x14 in the golden record "0a14".
std::string Nonce() {
  std::string nonce;
  for (int i = 1; i <= 20; ++i) nonce.push_back(static_cast<char>(i));
  return nonce;
}

// One message in three forms that must agree: built through the generated setters, written as text
// for protoc, and as bytes. `build` makes a new message at each call.
struct GoldenCase {
  std::string name;
  std::function<std::unique_ptr<gp::Message>()> build;
  std::string text;  // the same message in protoc's text form
  std::string hex;   // its wire bytes
};

// Hides the concrete type M behind gp::Message so that one table can hold cases of different
// types. `fill` is captured by value, as the returned function outlives this call.
template <class M>
std::function<std::unique_ptr<gp::Message>()> Build(std::function<void(M&)> fill) {
  return [fill] {
    auto m = std::make_unique<M>();
    fill(*m);
    return m;
  };
}

// A record starts with the tag (field number << 3) | wire type: 0x0a is field 1 with a length,
// 0x10 is field 2 as a varint. So "0a026162 1002" is field 1 with the two bytes "ab", then field 2
// with the value 2. The cases cover both presence rules: an implicit field at its default is not
// written, an explicit one or a submessage is written once set, even when empty.
std::vector<GoldenCase> GoldenCases() {
  return {
      {"empty report", Build<pb::SaveReportRequest>([](auto&) {}), "", ""},
      {"report with empty logs and unknown result",
       Build<pb::SaveReportRequest>([](auto& m) {
         // Both fields are set to their defaults and have implicit presence, so nothing is
         // written, just as for the untouched report above.
         m.set_logs("");
         m.set_attestation_result(pb::ATTESTATION_RESULT_UNKNOWN);
       }),
       "logs: \"\" attestation_result: ATTESTATION_RESULT_UNKNOWN", ""},
      {"report with logs and failure",
       Build<pb::SaveReportRequest>([](auto& m) {
         m.set_logs("ab");
         m.set_attestation_result(pb::ATTESTATION_RESULT_FAILURE);
       }),
       "logs: \"ab\" attestation_result: ATTESTATION_RESULT_FAILURE", "0a026162 1002"},
      {"skip tpm check", Build<pb::VerifyApplianceRequest>([](auto& m) { m.set_skip_tpm_check(true); }),
       "skip_tpm_check: true", "0801"},
      {"no skip tpm check",
       Build<pb::VerifyApplianceRequest>([](auto& m) { m.set_skip_tpm_check(false); }),
       "skip_tpm_check: false", ""},
      {"twenty log lines", Build<pb::GetServerLogsRequest>([](auto& m) { m.set_num_lines(20); }),
       "num_lines: 20", "0814"},
      {"nonce", Build<pb::StateInformationRequest>([](auto& m) { m.set_nonce(Nonce()); }),
       "nonce: \"\\001\\002\\003\\004\\005\\006\\007\\010\\011\\012\\013\\014\\015\\016\\017\\020"
       "\\021\\022\\023\\024\"",
       "0a14 0102030405060708090a0b0c0d0e0f1011121314"},
      {"empty error message",
       Build<pb::VerifyApplianceResponse>([](auto& m) { m.set_error_message(""); }),
       "error_message: \"\"", "1200"},
      {"verified with message",
       Build<pb::VerifyApplianceResponse>([](auto& m) {
         m.set_is_verified(true);
         m.set_error_message("x");
       }),
       "is_verified: true error_message: \"x\"", "0801 120178"},
      {"empty challenge present",
       Build<pb::DecryptChallengeRequest>([](auto& m) { m.mutable_encrypted_credential(); }),
       "encrypted_credential {}", "0a00"},
      {"attestation data",
       Build<pb::AttestationDataResponse>([](auto& m) {
         // The submessage is written as tag 1a, length 02 and its own record 1001, which is field
         // 2 set to true.
         m.set_ek_public("\x01");
         m.mutable_activation_parameters()->set_tcsd_format(true);
       }),
       "ek_public: \"\\001\" activation_parameters { tcsd_format: true }", "120101 1a021001"},
      {"pcrs in list order",
       Build<pb::StateInformationResponse>([](auto& m) {
         // The first entry takes seven bytes: 0807, 1201aa and 180b. The second sets only
         // digest_alg, so its body is just 1805, and it stays second despite its lower number.
         auto* a = m.add_pcrs();
         a->set_index(7);
         a->set_digest("\xaa");
         a->set_digest_alg(11);
         m.add_pcrs()->set_digest_alg(5);
       }),
       "pcrs { index: 7 digest: \"\\252\" digest_alg: 11 } pcrs { digest_alg: 5 }",
       "1207 0807 1201aa 180b 1202 1805"},
      {"log lines with an empty one",
       Build<pb::GetServerLogsResponse>([](auto& m) {
         m.add_lines("a");
         // An empty element of a repeated field is still written, as 0a00; dropping it would
         // change the number of lines.
         m.add_lines("");
       }),
       "lines: \"a\" lines: \"\"", "0a0161 0a00"},
  };
}

// Checks each case in three directions: our serialisation gives the golden bytes, protoc encodes
// the text to the same bytes, and protoc decodes those bytes back to the built message.
TEST(WireTest, GoldenBytesMatchOursAndProtocs) {
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    const auto built = c.build();
    const std::string golden = Unhex(c.hex);
    EXPECT_EQ(Hex(built->SerializeAsString()), Hex(golden));

    const std::string type = built->GetDescriptor()->full_name();
    EXPECT_EQ(Hex(RunProtoc("--encode=" + type, c.text)), Hex(golden));

    // protoc's reading of the golden bytes is the message we built.
    const std::string decoded = RunProtoc("--decode=" + type, golden);
    // New() gives an empty message of the same concrete type, which is known here only through the
    // base class.
    auto parsed = std::unique_ptr<gp::Message>(built->New());
    // A failed parse ends the whole test, so the later cases do not run; a failed EXPECT lets them
    // go on.
    ASSERT_TRUE(gp::TextFormat::ParseFromString(decoded, parsed.get())) << decoded;
    // Equals also tells a present field from an absent one, so the "empty error message" case
    // would fail if its presence were lost.
    EXPECT_TRUE(gp::util::MessageDifferencer::Equals(*parsed, *built)) << decoded;
  }
}

TEST(WireTest, ErrorMessagePresenceIsExplicit) {
  pb::VerifyApplianceResponse m;
  EXPECT_FALSE(m.has_error_message());
  // Setting the empty string counts as presence; only clearing the field takes it away again.
  m.set_error_message("");
  EXPECT_TRUE(m.has_error_message());
  m.clear_error_message();
  EXPECT_FALSE(m.has_error_message());
  EXPECT_EQ(m.SerializeAsString(), "");

  pb::VerifyApplianceResponse received;
  // The same rule on receipt: tag 12 with length 00 is an empty but present field 2.
  ASSERT_TRUE(received.ParseFromString(Unhex("1200")));
  EXPECT_TRUE(received.has_error_message());
}

TEST(WireTest, UnknownFieldIsKeptAndWrittenAgain) {
  pb::AttestationDataResponse m;
  // 0805 is field 1 with the value 5, which this message does not declare; 1201ab is ek_public.
  ASSERT_TRUE(m.ParseFromString(Unhex("0805 1201ab")));
  EXPECT_EQ(m.ek_public(), "\xab");
  EXPECT_FALSE(m.has_activation_parameters());
  const std::string again = m.SerializeAsString();
  // Unknown fields are written after the known ones, so field 1 now follows field 2, the reverse
  // of the order received.
  EXPECT_EQ(Hex(again), "1201ab0805");
  const std::string decoded = RunProtoc("--decode=" + m.GetDescriptor()->full_name(), again);
  // protoc has no name for the field either and prints its number; \253 below is 0xab in octal.
  EXPECT_NE(decoded.find("1: 5"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("ek_public: \"\\253\""), std::string::npos) << decoded;
}

// The enum is open: 3 has no name in it, yet it is stored, shown as a decimal number and written
// back unchanged.
TEST(WireTest, UnnamedResultNumberIsKept) {
  pb::SaveReportRequest m;
  ASSERT_TRUE(m.ParseFromString(Unhex("1003")));
  EXPECT_EQ(m.attestation_result(), 3);
  EXPECT_EQ(AttestationResultName(m.attestation_result()), "3");
  EXPECT_EQ(AttestationResultName(pb::ATTESTATION_RESULT_SUCCESS), "ATTESTATION_RESULT_SUCCESS");
  EXPECT_EQ(Hex(m.SerializeAsString()), "1003");
}

TEST(WireTest, EmptyImplicitFieldReadsAsAbsent) {
  pb::StateInformationResponse with_empty;
  // Tag 3a is field 7 with a length, here zero. With implicit presence the empty value leaves no
  // trace, so the message equals a default one.
  ASSERT_TRUE(with_empty.ParseFromString(Unhex("3a00")));
  EXPECT_TRUE(gp::util::MessageDifferencer::Equals(with_empty, pb::StateInformationResponse()));
}

TEST(WireTest, InvalidEncodingsFailToDecode) {
  // The first record promises five bytes and has one, the second has field number 0, which is not
  // allowed, and the third holds 0xff, a byte that never occurs in UTF-8.
  const std::pair<const char*, std::string> cases[] = {
      {"truncated record", "0a0561"},
      {"bad tag", "00"},
      {"string that is not UTF-8", "0a01ff"},
  };
  for (const auto& [name, hex] : cases) {
    pb::FetchSessionIDResponse m;
    EXPECT_FALSE(m.ParseFromString(Unhex(hex))) << name;
  }
}

TEST(SchemaTest, RegisteredUnderItsPathWithEveryType) {
  const gp::FileDescriptor* file =
      gp::DescriptorPool::generated_pool()->FindFileByName(std::string(kSchemaPath));
  // ASSERT here and on the counts below stops the test before a null pointer or a bad index is
  // used.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), kPackageName);
  // The eleven calls account for 22 of these as request and response pairs. Checking the first and
  // the last also pins the order of declaration, so a new message needs this count updated.
  ASSERT_EQ(file->message_type_count(), 28);
  EXPECT_EQ(file->message_type(0)->name(), "AttestationDataRequest");
  EXPECT_EQ(file->message_type(27)->name(), "GetServerLogsResponse");
  ASSERT_EQ(file->enum_type_count(), 1);
  EXPECT_EQ(file->enum_type(0)->full_name(), "ferrovault.external.security.attest.AttestationResult");
  ASSERT_EQ(file->service_count(), 1);
  const gp::ServiceDescriptor* service = file->service(0);
  EXPECT_EQ(service->full_name(), kFullServiceName);
  ASSERT_EQ(service->method_count(), static_cast<int>(kMethodCount));
  // Ties the Method values to the schema: kMethodNames[i] must name the i-th declared method, or
  // MethodPath would build the path of another call.
  for (int i = 0; i < service->method_count(); ++i) {
    EXPECT_EQ(service->method(i)->name(), kMethodNames[i]);
    EXPECT_EQ(service->method(i)->input_type()->name(), std::string(kMethodNames[i]) + "Request");
  }
  const gp::Descriptor* signature = file->FindMessageTypeByName("SignatureDataResponse");
  // Numbers 9 and 10 are reserved as two separate ranges, so the schema compiler refuses a new
  // field that takes either of them.
  ASSERT_EQ(signature->reserved_range_count(), 2);
  EXPECT_EQ(signature->reserved_range(0)->start, 9);
  EXPECT_EQ(signature->reserved_range(1)->start, 10);
}

}  // namespace
}  // namespace offline::external::attest::proto
