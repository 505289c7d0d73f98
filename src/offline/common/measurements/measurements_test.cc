/*
 * Checks FormatMeasurements byte for byte against a document that a Python script renders from the
 * same values, then covers null digests, the choice of records and the refusals with their exact
 * messages; ParseMeasurements gets accepted and rejected texts. Most cases start from Records()
 * and alter the one entry they are about. PythonRendering is the independent reference: it hands
 * the raw values over in a temporary file and returns what the script prints, so the tests need
 * /usr/bin/python3 and the source tree at run time.
 */
#include "offline/common/measurements/measurements.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "attestation/testing/uefi_builder.h"
#include "base/error.h"
#include "base/format.h"
#include "offline/common/attestutils/attestutils.h"

namespace offline::common::measurements {
namespace {

using attestation::Hash;
using attestation::PCR;

// Eight quote-verified SHA-256 records of PCRs 0 to 7, each digest 32 bytes of 0x10 + index.
std::vector<PCR> Records() {
  std::vector<PCR> pcrs;
  // Position equals PCR index here, which lets the tests reach PCR 4 as pcrs[4]; its digest is 32
  // bytes of 0x14.
  for (int i = 0; i < 8; ++i) pcrs.push_back({i, base::Bytes(32, static_cast<std::uint8_t>(0x10 + i)), Hash::kSHA256, true});
  return pcrs;
}

// Ten bytes are one more than a multiple of three, so the Base64 text ends in "==" and the padding
// is exercised.
const base::Bytes kEK = {0x30, 0x82, 0x01, 0x0a, 0x02, 0x82, 0x01, 0x01, 0x00, 0xc3};

// The document as Python's json module renders it from the same values.
std::string PythonRendering(const base::Bytes& ek, std::span<const PCR> pcrs, const std::vector<base::Bytes>* certs) {
  // The values travel as hex, so the Base64 in the expected text does not come from the encoder
  // under test. Digests are taken by position, so `pcrs` must be in index order.
  std::string desc = base::Sprintf(R"({"ek":"%s","pcr0":"%s","pcr4":"%s","pcr7":"%s")", base::HexEncode(ek),
                                   base::HexEncode(pcrs[0].Digest), base::HexEncode(pcrs[4].Digest),
                                   base::HexEncode(pcrs[7].Digest));
  // A null `certs` leaves the member out altogether, which is how the script is told that there
  // are no permitted keys.
  if (certs != nullptr) {
    desc += R"(,"certs":[)";
    for (std::size_t i = 0; i < certs->size(); ++i) desc += (i ? ",\"" : "\"") + base::HexEncode((*certs)[i]) + "\"";
    desc += "]";
  }
  desc += "}";
  // The process id keeps test processes that run side by side from overwriting each other's input.
  const std::string input = ::testing::TempDir() + "measurements_" + std::to_string(getpid()) + ".json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the script reads it.
  std::ofstream(input) << desc;
  const std::string cmd = "/usr/bin/python3 " HALVANE_SOURCE_DIR
                          "/src/offline/common/measurements/testdata/render_measurements.py < " + input;
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  // A script that exits with a failure fails the test here, not merely through a puzzling text
  // difference later.
  EXPECT_EQ(pclose(pipe), 0);
  std::remove(input.c_str());
  return out;
}

TEST(FormatMeasurementsTest, WithoutSecureBootMatchesPythonRendering) {
  const auto pcrs = Records();
  const std::string expected = PythonRendering(kEK, pcrs, nullptr);
  // Pins the script's own output first, so that a fault shared by both sides cannot pass as a
  // match: three bytes of 0x10 encode as "EBAQ".
  const std::string head = R"({"ek":["MIIBCgKCAQEAww=="],"pcr0":["EBAQ)";
  EXPECT_EQ(expected.substr(0, head.size()), head);
  EXPECT_EQ(FormatMeasurements(kEK, pcrs, nullptr).value(), expected);
  // A disabled state contributes nothing, permitted keys or not.
  attestation::SecurebootState disabled;
  EXPECT_EQ(FormatMeasurements(kEK, pcrs, &disabled).value(), expected);
}

TEST(FormatMeasurementsTest, PermittedKeysAsPemInListOrder) {
  std::vector<base::Bytes> ders;
  attestation::SecurebootState state;
  state.Enabled = true;
  for (const char* subject : {"/CN=db one", "/CN=db two"}) {
    // The script gets the DER bytes and the state gets the certificate parsed from them, in the
    // same order, so a reordered list would show as a difference.
    ders.push_back(attestation::testing::MakeCertificate(subject).value());
    state.PermittedKeys.push_back(crypto::Certificate::ParseDer(ders.back()).value());
  }
  const auto pcrs = Records();
  const std::string doc = FormatMeasurements(kEK, pcrs, &state).value();
  EXPECT_EQ(doc, PythonRendering(kEK, pcrs, &ders));
  EXPECT_NE(doc.find(R"(],"permittedKeys":["LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tC)"), std::string::npos) << doc;
}

TEST(FormatMeasurementsTest, EmptyDigestIsNull) {
  auto pcrs = Records();
  // Only the digest goes; the record stays, so PCR 4 still counts as present and gives a null
  // element instead of a refusal.
  pcrs[4].Digest.clear();
  const std::string doc = FormatMeasurements(kEK, pcrs, nullptr).value();
  EXPECT_NE(doc.find(R"("pcr4":[null])"), std::string::npos) << doc;
  EXPECT_EQ(doc, PythonRendering(kEK, pcrs, nullptr));
}

TEST(FormatMeasurementsTest, EnabledStateWithoutPermittedKeysIsAFormatFault) {
  attestation::SecurebootState state;
  state.Enabled = true;
  auto doc = FormatMeasurements(kEK, Records(), &state);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message(), "secure boot permitted keys are not present");
  // Is also finds wrapped errors, so this proves that the state-validation error is nowhere in the
  // chain.
  EXPECT_FALSE(base::Is(doc.error(), attestutils::kErrStateValidation));
}

// The values are chosen by PCR index within the first record's bank, never by position.
TEST(FormatMeasurementsTest, RecordsChosenByIndexInOneBank) {
  const std::string ordered = FormatMeasurements(kEK, Records(), nullptr).value();

  auto reversed = Records();
  // The first record is now PCR 7, still SHA-256, so the bank stays the same and only the order
  // differs.
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(FormatMeasurements(kEK, reversed, nullptr).value(), ordered);

  // A second bank after the first takes no part.
  auto two_banks = Records();
  // The digests differ in length and content from the first bank's, so a single one slipping in
  // would change the document.
  for (int i = 0; i < 8; ++i) two_banks.push_back({i, base::Bytes(20, 0xee), Hash::kSHA1, true});
  EXPECT_EQ(FormatMeasurements(kEK, two_banks, nullptr).value(), ordered);
}

TEST(FormatMeasurementsTest, RefusedRecordLists) {
  struct Case {
    const char* name;
    std::vector<PCR> pcrs;
    std::string message;
    // Whether the error must wrap kErrStateValidation, which also adds that error's text to the
    // message.
    bool blockable;
  };
  std::vector<Case> cases;
  {
    auto pcrs = Records();
    // Drops PCR 7, yet the expected message speaks of the count: the length check comes before the
    // search for single records.
    pcrs.pop_back();
    cases.push_back({"seven records", pcrs, "measurements need at least 8 PCR records, got 7", false});
  }
  {
    // A resettable PCR at the fifth position, carrying what PCR 4 should hold.
    auto pcrs = Records();
    // The list still has eight records, so the count check passes and the search by index has to
    // refuse it.
    pcrs[4].Index = 16;
    cases.push_back({"PCR 16 at position 4", pcrs, "no SHA-256 record of PCR 4", true});
  }
  {
    auto pcrs = Records();
    // The second digest differs from the first, so taking either one silently would be a guess.
    pcrs.push_back({7, base::Bytes(32, 0x99), Hash::kSHA256, true});
    cases.push_back({"duplicate PCR 7", pcrs, "PCR 7 has more than one SHA-256 record", true});
  }
  {
    auto pcrs = Records();
    pcrs[0].quote_verified = false;
    cases.push_back({"unverified PCR 0", pcrs, "the SHA-256 record of PCR 0 is not covered by a verified quote", true});
  }
  {
    // PCR 4 only in a bank other than the first record's.
    auto pcrs = Records();
    // Only the bank label changes; the first record still selects SHA-256, where PCR 4 is now
    // absent.
    pcrs[4].DigestAlg = Hash::kSHA1;
    cases.push_back({"PCR 4 in another bank", pcrs, "no SHA-256 record of PCR 4", true});
  }
  for (const Case& c : cases) {
    auto doc = FormatMeasurements(kEK, c.pcrs, nullptr);
    ASSERT_FALSE(doc.has_value()) << c.name;
    const std::string want =
        c.blockable ? c.message + ", blockable error: appliance state validation failed" : c.message;
    EXPECT_EQ(doc.error().message(), want) << c.name;
    EXPECT_EQ(base::Is(doc.error(), attestutils::kErrStateValidation), c.blockable) << c.name;
  }
}

TEST(ParseMeasurementsTest, ListsOfByteStrings) {
  // A null in place of a list reads as an empty list, while a null inside a list reads as one
  // empty byte string, so "pcr0" has three elements.
  auto parsed = ParseMeasurements(R"( {"pcr0": ["AAE=", null, ""], "pcr9": null, "foo": []} )");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->at("pcr0"), (std::vector<base::Bytes>{{0x00, 0x01}, {}, {}}));
  EXPECT_TRUE(parsed->at("pcr9").empty());
  EXPECT_TRUE(parsed->at("foo").empty());

  // In order: empty text, a top-level array, a string in place of a list, a number as element, a
  // space inside the Base64, missing padding, and an object that is never closed.
  for (const char* bad : {"", "[]", R"({"pcr0": "AAE="})", R"({"pcr0": [1]})", R"({"pcr0": ["AA E="]})",
                          R"({"pcr0": ["AAE"]})", "{\"pcr0\": [\"AAE=\"]"}) {
    EXPECT_FALSE(ParseMeasurements(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace offline::common::measurements
