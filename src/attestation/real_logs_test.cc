// Replays the real event logs of the shared fixtures against the PCR values that tpm2_eventlog
// (tpm2-tools, an independent parser) computes for them, kept in testdata/<log>.pcrs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "attestation/event_log.h"
#include "attestation/replay.h"
#include "attestation/testing/eventlog_pcrs.h"

namespace attestation {
namespace {

const std::string kLogDir = std::string(HALVANE_SHARED_DIR) + "/testdata/eventlogs/";
const std::string kGoldenDir = std::string(HALVANE_SOURCE_DIR) + "/src/attestation/testdata/";

const char* const kLogs[] = {
    "event-arch-linux",  "event-bootorder", "event-moklisttrusted", "event-sd-boot-fedora37",
    "event-uefi-sha1-log", "event-uefiaction", "event-uefiservices", "event-uefivar", "event",
};

using testing::ParseEventlogPCRs;
using testing::ReadFile;

base::Result<EventLog> ParseFixture(const std::string& name) {
  const std::string bytes = ReadFile(kLogDir + name + ".bin");
  EXPECT_FALSE(bytes.empty()) << name;
  return ParseEventLog(base::AsBytes(bytes));
}

TEST(RealLogsTest, ReplayGivesTheValuesOfTpm2Eventlog) {
  for (const char* name : kLogs) {
    SCOPED_TRACE(name);
    auto log = ParseFixture(name);
    ASSERT_TRUE(log) << log.error().message();
    const std::vector<PCR> pcrs = ParseEventlogPCRs(ReadFile(kGoldenDir + name + ".pcrs"));
    auto events = Verify(*log, pcrs);
    ASSERT_TRUE(events) << events.error().message();
    // Every measurement of the PCRs that tpm2_eventlog reports is explained.
    std::size_t measured = 0;
    for (const RawEvent& e : log->raw_events) {
      for (const PCR& p : pcrs) {
        if (e.typ != kEvNoAction && static_cast<int>(e.index) == p.Index) {
          ++measured;
          break;
        }
      }
    }
    EXPECT_EQ(events->size(), measured);

    // Any changed value is caught, and named.
    for (std::size_t i = 0; i < pcrs.size(); ++i) {
      std::vector<PCR> changed = pcrs;
      changed[i].Digest[0] ^= 1;
      // The other bank of the same index would still verify it.
      std::erase_if(changed, [&](const PCR& p) { return p.Index == pcrs[i].Index && p.DigestAlg != pcrs[i].DigestAlg; });
      auto bad = Verify(*log, changed);
      ASSERT_FALSE(bad) << "PCR " << pcrs[i].Index;
      const auto* err = base::As<ReplayError>(bad.error());
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->InvalidPCRs, std::vector<int>{pcrs[i].Index});
    }
  }
}

TEST(RealLogsTest, FixtureShapes) {
  auto sha1 = ParseFixture("event-uefi-sha1-log");
  ASSERT_TRUE(sha1);
  EXPECT_FALSE(sha1->spec_id_event);
  EXPECT_EQ(sha1->raw_events.front().sequence, 0);
  // This record declares 37 bytes of event data, but its Spec ID event announces 4 bytes of
  // vendor info after them; tpm2_eventlog reads past the record for them, the parser does not.
  auto vendor = ParseFixture("specid-vendordata");
  ASSERT_FALSE(vendor);
  EXPECT_EQ(vendor.error().message(),
            "failed to parse spec ID event: reading vendor info, expected 4 remaining bytes, got 0");
  auto agile = ParseFixture("event");
  ASSERT_TRUE(agile);
  EXPECT_EQ(agile->Algs.size(), 4u);
}

// tpm2_eventlog warns that event 24 of this log does not match its payload: its digest is not
// the hash of its data, and DigestEquals says so, in either bank.
TEST(RealLogsTest, TheMismatchingEventIsReported) {
  auto log = ParseFixture("event-arch-linux");
  ASSERT_TRUE(log);
  for (Hash first : {Hash::kSHA256, Hash::kSHA1}) {
    auto events = Verify(*log, ParseEventlogPCRs(ReadFile(kGoldenDir + "event-arch-linux.pcrs"), first));
    ASSERT_TRUE(events) << events.error().message();
    std::vector<std::string> mismatches;
    for (const Event& e : *events) {
      if (e.Type != kEvIPL && e.Type != kEvSeparator && e.Type != kEvEFIAction) continue;
      if (base::Error err = e.DigestEquals(e.Data)) mismatches.push_back(std::to_string(e.sequence) + ": " + err.message());
    }
    const std::string want = first == Hash::kSHA256 ? "24: digest (len 32) does not match" : "24: digest (len 20) does not match";
    EXPECT_EQ(mismatches, std::vector<std::string>{want});
  }
}

// The golden files are what tpm2_eventlog prints today (regenerate with testdata/generate_pcrs.sh).
TEST(RealLogsTest, GoldenFilesMatchTpm2Eventlog) {
  if (std::system("command -v tpm2_eventlog >/dev/null 2>&1") != 0) GTEST_SKIP() << "tpm2_eventlog not installed";
  for (const char* name : kLogs) {
    const std::string cmd = "tpm2_eventlog '" + kLogDir + name + ".bin' 2>/dev/null | sed -n '/^pcrs:/,$p'";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
    EXPECT_EQ(out, ReadFile(kGoldenDir + name + ".pcrs")) << name;
  }
}

}  // namespace
}  // namespace attestation
