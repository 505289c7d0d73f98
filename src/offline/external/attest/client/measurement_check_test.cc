/*
 * Feeds reference documents from two tables to the measurement comparison and checks the error
 * text, whether the blockable state error is wrapped, and what is logged. Fake PCR records and a
 * fake key supply both sides: the formatter turns them into the tool's document, while small
 * helpers write the same values as JSON with other spacing and key order, so a byte comparison
 * fails and the keys decide. The product log points at memory for the length of one case. The
 * first table holds differences of state, the second faults of form.
 */
#include "offline/external/attest/client/measurement_check.h"

#include <gtest/gtest.h>

#include "base/base64/base64.h"
#include "base/format.h"
#include "offline/common/attestutils/attestutils.h"
#include "offline/common/log/log.h"
#include "offline/common/measurements/measurements.h"

namespace offline::external::attest::client {
namespace {

using attestation::Hash;
using attestation::PCR;

// Serves only as bytes to compare: the same value goes to the formatter and, through List, into
// the reference documents, so the two sides agree unless a case replaces it.
const base::Bytes kEK = {0x30, 0x82, 0x01, 0x0a, 0x02, 0x82, 0x01, 0x01, 0x00, 0xc3};

// PCR i holds 32 bytes of 0x10 + i, so PCR 4 is 0x14 repeated. No two records are alike, so
// comparing the wrong index shows up as a mismatch. The default of 8 is the least the formatter
// accepts; the second table passes 7 to be refused.
std::vector<PCR> Records(int count = 8) {
  std::vector<PCR> pcrs;
  for (int i = 0; i < count; ++i) pcrs.push_back({i, base::Bytes(32, static_cast<std::uint8_t>(0x10 + i)), Hash::kSHA256, true});
  return pcrs;
}

// The JSON list of one byte string.
std::string List(const base::Bytes& bytes) { return "[\"" + base::base64::Encode(bytes) + "\"]"; }
// Must use the same formula as Records: PCRList(7) encodes 32 bytes of 0x17, the value of record
// 7.
std::string PCRList(int index) { return List(base::Bytes(32, static_cast<std::uint8_t>(0x10 + index))); }
// 0xaa lies outside the range 0x10 to 0x17 that Records uses, so this equals no record. Its length
// and encoding are valid, which makes it a difference of value and not of form.
const std::string kOther = List(base::Bytes(32, 0xaa));

// A document with spacing and in a key order other than the tool's, from key -> JSON list text.
std::string Doc(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Values are pasted in unquoted and unchecked, so a case can pass a malformed list. One entry
  // {"pcr0", X} gives { "pcr0": X }, with blanks inside the braces that keep it from being
  // byte-identical to the tool's text.
  std::string doc = "{ ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    doc += (i ? ", \"" : "\"") + entries[i].first + "\": " + entries[i].second;
  }
  return doc + " }";
}

// The tool's own values in reverse key order.
std::vector<std::pair<std::string, std::string>> Honest() {
  return {{"pcr7", PCRList(7)}, {"pcr4", PCRList(4)}, {"pcr0", PCRList(0)}, {"ek", List(kEK)}};
}
std::vector<std::pair<std::string, std::string>> With(std::vector<std::pair<std::string, std::string>> entries,
                                                      const std::string& key, const std::string& value) {
  // Replaces the value in place when the key exists and otherwise adds the key at the end: "pcr4"
  // leaves four entries, "pcr9" makes five. The list is taken by value, so the caller's copy stays
  // as it was.
  for (auto& entry : entries) {
    if (entry.first == key) {
      entry.second = value;
      return entries;
    }
  }
  entries.emplace_back(key, value);
  return entries;
}

// Expected only where no skip option and no separate reference is in play and the bytes differ;
// with one of those the strict byte comparison is not tried.
constexpr char kStrictFallback[] = "Strict measurements byte comparison failed, falling back to JSON map comparison";

// Points the product log at memory for its lifetime.
class LogCapture {
 public:
  LogCapture() : flush_(common::log::SetSinkToBuffer(writer_).value()) {}
  // Runs before the members are destroyed, so the log has left the buffer by the time the buffer
  // goes away.
  ~LogCapture() { common::log::SetSinkToStdout(); }

  std::string Lines() {
    // Lines may still sit in the writer; without the flush the buffer could lack the latest ones.
    EXPECT_FALSE(flush_());
    return std::string(buffer_.Contents());
  }

 private:
  // Declaration order matters: the writer is built on the buffer, and the constructor's call for
  // the flush function needs the finished writer.
  common::log::MemoryBuffer buffer_;
  common::log::BufferedWriter writer_{buffer_};
  common::log::FlushFunc flush_;
};

TEST(MeasurementCheckTest, ComparisonTable) {
  // Comes from the same formatter and inputs as the document under test, so it can stand as the
  // byte-identical reference and as the "received" text in the expected errors.
  const std::string tool_doc = common::measurements::FormatMeasurements(kEK, Records(), nullptr).value();
  const std::string blockable = "blockable error: appliance state validation failed";
  struct Case {
    const char* name;
    std::string tpm;
    std::string pcr0 = "";
    std::string pcr4 = "";
    bool skip_pcr0 = false;
    bool skip_pcr4 = false;
    std::string error = "";              // empty: passes
    std::vector<std::string> info = {};  // lines expected in the log, each "message" or "message ### value=k"
  };
  // Reference keys that the tool's document lacks. An unknown PCR such as pcr9 is tolerated with a
  // log line, while foo and permittedKeys are errors; permittedKeys is absent because the state
  // passed is null.
  const std::string pcr9 = Doc(With(Honest(), "pcr9", kOther));
  const std::string foo = Doc(With(Honest(), "foo", kOther));
  const std::string keys = Doc(With(Honest(), "permittedKeys", kOther));
  const std::string bad_pcr4 = Doc(With(Honest(), "pcr4", kOther));
  const std::string other_pcr0 = Doc({{"pcr0", kOther}});
  const std::string own_pcr0 = Doc({{"pcr0", PCRList(0)}});
  // A separate reference wins over the main document: with the wrong pcr0 there and the right one
  // in the reference, the case passes. A skip wins over both, as in the case where a wrong PCR 0
  // reference is ignored. A key that only the tool's document has, like pcr7 in the last case, is
  // reported as different and not as missing.
  const Case cases[] = {
      {.name = "byte-identical", .tpm = tool_doc},
      {.name = "reordered", .tpm = Doc(Honest()), .info = {kStrictFallback}},
      {.name = "different pcr0 skipped", .tpm = Doc(With(Honest(), "pcr0", kOther)), .skip_pcr0 = true,
       .info = {"Skipping value ### value=pcr0"}},
      {.name = "different pcr4 with pcr0 skipped", .tpm = bad_pcr4, .skip_pcr0 = true,
       .error = base::Sprintf("pcr4 measurements are different, expected %q, received %q, %s", bad_pcr4, tool_doc,
                              blockable)},
      {.name = "pcr4 skipped", .tpm = bad_pcr4, .skip_pcr4 = true, .info = {"Skipping value ### value=pcr4"}},
      {.name = "pcr0 reference overrides", .tpm = Doc(With(Honest(), "pcr0", kOther)), .pcr0 = own_pcr0},
      {.name = "pcr0 reference differs", .tpm = Doc(Honest()), .pcr0 = other_pcr0,
       .error = base::Sprintf("PCR0 measurements are different, expected to find %q in %q, %s", other_pcr0,
                              tool_doc, blockable)},
      {.name = "pcr0 reference without pcr0", .tpm = Doc(Honest()), .pcr0 = Doc({{"pcr4", PCRList(0)}}),
       .error = base::Sprintf("PCR0 measurements are different, expected to find %q in %q, %s",
                              Doc({{"pcr4", PCRList(0)}}), tool_doc, blockable)},
      {.name = "pcr4 reference overrides", .tpm = bad_pcr4, .pcr4 = Doc({{"pcr4", PCRList(4)}})},
      {.name = "pcr4 reference differs", .tpm = Doc(Honest()), .pcr4 = Doc({{"pcr4", kOther}}),
       .error = base::Sprintf("PCR4 measurements are different, expected to find %q in %q, %s",
                              Doc({{"pcr4", kOther}}), tool_doc, blockable)},
      {.name = "both references with pcr0 skipped", .tpm = bad_pcr4, .pcr0 = other_pcr0, .pcr4 = Doc({{"pcr4", PCRList(4)}}),
       .skip_pcr0 = true, .info = {"Skipping value ### value=pcr0"}},
      {.name = "extra pcr9", .tpm = pcr9,
       .info = {kStrictFallback, "Skipping missing key check for dynamic PCRs (forwards-compatibility) ### value=pcr9"}},
      {.name = "extra foo", .tpm = foo, .error = "expected measurement key \"foo\" is missing from received measurements, " + blockable},
      {.name = "permitted keys expected, none derived", .tpm = keys,
       .error = "expected measurement key \"permittedKeys\" is missing from received measurements, " + blockable},
      {.name = "ek differs", .tpm = Doc(With(Honest(), "ek", kOther)),
       .error = base::Sprintf("ek measurements are different, expected %q, received %q, %s",
                              Doc(With(Honest(), "ek", kOther)), tool_doc, blockable)},
      {.name = "pcr7 missing", .tpm = Doc({{"ek", List(kEK)}, {"pcr0", PCRList(0)}, {"pcr4", PCRList(4)}}),
       .error = base::Sprintf("pcr7 measurements are different, expected %q, received %q, %s",
                              Doc({{"ek", List(kEK)}, {"pcr0", PCRList(0)}, {"pcr4", PCRList(4)}}), tool_doc,
                              blockable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds views into the strings of the case, which outlive the call.
    ReferenceMeasurements refs{c.tpm, c.pcr0, c.pcr4};
    LogCapture log;
    base::Error err = verifyTPMMeasurements(refs, Records(), kEK, nullptr,
                                            MakeMeasurementFlags(c.skip_pcr0, c.skip_pcr4, refs));
    EXPECT_EQ(base::ToString(err), c.error.empty() ? "<nil>" : c.error);
    // Each failure in this table is one of state, so it must wrap the blockable error, and a pass
    // must not.
    EXPECT_EQ(base::Is(err, common::attestutils::kErrStateValidation), !c.error.empty());
    const std::string lines = log.Lines();
    std::size_t count = 0;
    // Counts line ends, one for each log record.
    for (std::size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 1)) ++count;
    if (c.error.empty()) {
      // Passing cases must log exactly the listed lines, so an unexpected fallback line fails
      // them: "reordered" allows one line, "extra pcr9" two, an override none.
      EXPECT_EQ(count, c.info.size()) << lines;
    }
    // The leading ": " and the closing line end pin the whole message, so a longer one does not
    // match.
    for (const std::string& info : c.info) EXPECT_NE(lines.find(": " + info + "\n"), std::string::npos) << lines;
  }
}

// Faults of form, not of state, do not wrap the blockable error.
TEST(MeasurementCheckTest, FormatFaultsAreNotBlockable) {
  const std::string honest = Doc(Honest());
  struct Case {
    const char* name;
    int records;
    std::string tpm;
    std::string pcr0;
    std::string pcr4;
    std::string prefix;
  };
  // "AA" sits in valid JSON, but as Base64 it is two characters without padding. "[]" is valid
  // JSON too, yet a list where an object is needed. The second field is the record count; only the
  // first case goes below 8.
  const Case cases[] = {
      {"seven records", 7, honest, "", "", "unable to format measurements: measurements need at least 8 PCR records"},
      {"main document not JSON", 8, "{pcr0", "", "", "error unmarshalling the expected measurements: "},
      {"main document not Base64", 8, Doc({{"pcr0", "[\"AA\"]"}}), "", "",
       "error unmarshalling the expected measurements: "},
      {"PCR 0 reference not JSON", 8, honest, "[", "", "error unmarshalling the expected PCR0 measurements: "},
      {"PCR 4 reference a list", 8, honest, "", "[]", "error unmarshalling the expected PCR4 measurements: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReferenceMeasurements refs{c.tpm, c.pcr0, c.pcr4};
    LogCapture log;
    // No check is skipped; the flags for the separate references follow from which texts in refs
    // are non-empty.
    base::Error err = verifyTPMMeasurements(refs, Records(c.records), kEK, nullptr,
                                            MakeMeasurementFlags(false, false, refs));
    ASSERT_TRUE(err);
    // Only the start is compared, because the rest of the message comes from the parser.
    EXPECT_EQ(err.message().substr(0, c.prefix.size()), c.prefix) << err.message();
    EXPECT_FALSE(base::Is(err, common::attestutils::kErrStateValidation));
  }
}

}  // namespace
}  // namespace offline::external::attest::client
