// A synthetic crypto-agile log whose digests are extended into a software TPM must replay to
// the PCR values that TPM reports.
#include <gtest/gtest.h>

#include "attestation/event_log.h"
#include "attestation/replay.h"
#include "attestation/testing/eventlog_pcrs.h"
#include "attestation/testing/log_builder.h"
#include "base/format.h"
#include "tpm/testing/swtpm_fixture.h"

namespace attestation {
namespace {

class ReplaySwtpmTest : public tpm::testing::SoftwareTpmTest {
 protected:
  // Appends an event to the log and extends its digests into the TPM.
  void Measure(std::uint32_t pcr, std::uint32_t type, std::string_view data) {
    log_.Add(pcr, type, data);
    if (type == kEvNoAction.value) return;
    std::string arg = std::to_string(pcr) + ":";
    for (Hash bank : log_.banks()) {
      if (arg.back() != ':') arg += ",";
      arg += (bank == Hash::kSHA1 ? "sha1=" : "sha256=") + base::HexEncode(Digest(bank, {base::AsBytes(data)}).value());
    }
    ASSERT_FALSE(tpm().Tool({"tpm2_pcrextend", arg})) << arg;
  }

  std::vector<PCR> ReadPCRs(const std::string& selection) {
    auto out = tpm().ToolOutput({"tpm2_pcrread", selection});
    EXPECT_TRUE(out) << out.error().message();
    return out ? testing::ParseEventlogPCRs(*out, Hash::kSHA256) : std::vector<PCR>{};
  }

  testing::LogBuilder log_ = testing::LogBuilder::CryptoAgile({Hash::kSHA1, Hash::kSHA256});
};

TEST_F(ReplaySwtpmTest, ReplaysToTheTPMsValues) {
  Measure(0, 0x8, "firmware version");
  Measure(0, 0x80000008, "firmware blob");
  Measure(7, 0x80000001, "SecureBoot variable");
  Measure(2, 0x80000004, "option rom driver");
  Measure(7, 3, "no action: not extended");
  Measure(7, 4, std::string(4, '\0'));
  Measure(0, 4, std::string(4, '\0'));
  Measure(2, 4, std::string(4, '\0'));

  auto log = ParseEventLog(log_.Bytes());
  ASSERT_TRUE(log) << log.error().message();
  const std::vector<PCR> pcrs = ReadPCRs("sha1:0,2,7,9+sha256:0,2,7,9");
  ASSERT_EQ(pcrs.size(), 8u);
  for (const PCR& p : pcrs) {
    if (p.Index != 9) {
      EXPECT_EQ(p.Digest, log_.PCRValue(p.Index, p.DigestAlg)) << p.Index;
    }
  }
  auto events = Verify(*log, pcrs);
  ASSERT_TRUE(events) << events.error().message();
  EXPECT_EQ(events->size(), 7u);
  // Each bank alone explains the TPM too.
  for (Hash bank : {Hash::kSHA1, Hash::kSHA256}) {
    std::vector<PCR> one;
    for (const PCR& p : pcrs) {
      if (p.DigestAlg == bank) one.push_back(p);
    }
    EXPECT_TRUE(Verify(*log, one)) << HashName(bank);
  }

  // A measurement the log does not record makes its PCR fail.
  ASSERT_FALSE(tpm().Tool({"tpm2_pcrextend", "7:sha256=" + std::string(64, 'a')}));
  auto after = Verify(*log, ReadPCRs("sha256:0,2,7"));
  ASSERT_FALSE(after);
  const auto* err = base::As<ReplayError>(after.error());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->InvalidPCRs, std::vector<int>{7});
}

}  // namespace
}  // namespace attestation
