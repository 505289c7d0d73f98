// Replays the real event logs in testdata/eventlogs/ against the PCR values that tpm2_eventlog
// (tpm2-tools, an independent parser) computes for them, kept in testdata/<log>.pcrs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "attestation/event_log.h"
#include "attestation/replay.h"
#include "attestation/secureboot.h"
#include "attestation/testing/eventlog_pcrs.h"
#include "base/format.h"

namespace attestation {
namespace {

const std::string kLogDir = HALVANE_EVENTLOGS_DIR "/";
const std::string kGoldenDir = std::string(HALVANE_SOURCE_DIR) + "/src/attestation/testdata/";

const char* const kLogs[] = {
    "event-arch-linux",  "event-bootorder", "event-moklisttrusted", "event-sd-boot-fedora37",
    "event-uefi-sha1-log", "event-uefiaction", "event-uefiservices", "event-uefivar", "event",
};

using testing::ParseEventlogPCRs;
using testing::ReadFile;

base::Result<EventLog> ParseFixture(const std::string& name) {
  const std::string path = kLogDir + name + ".bin";
  const std::string bytes = ReadFile(path);
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << path;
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

bool HaveTpm2Eventlog() { return std::system("command -v tpm2_eventlog >/dev/null 2>&1") == 0; }

// Under CI the tool is part of the machine; elsewhere its absence only skips.
bool SkipWithoutTpm2Eventlog() {
  if (HaveTpm2Eventlog()) return false;
  const char* ci = std::getenv("CI");
  EXPECT_FALSE(ci != nullptr && std::string(ci) == "true") << "tpm2_eventlog is missing";
  return true;
}

// What tpm2_eventlog prints for `log`, through the shell filter `filter` when one is given.
std::string Tpm2Eventlog(const std::string& log, const std::string& filter = "") {
  const std::string cmd = "tpm2_eventlog '" + log + "' 2>/dev/null" + (filter.empty() ? "" : " | " + filter);
  FILE* pipe = popen(cmd.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; pipe != nullptr && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (pipe != nullptr) pclose(pipe);
  return out;
}

// The data (hex) of each PCR 7 EV_EFI_VARIABLE_DRIVER_CONFIG variable, by name, as tpm2_eventlog
// decodes it ("" for a variable without data).
std::map<std::string, std::string> DecodedPCR7Variables(const std::string& yaml) {
  std::map<std::string, std::string> out;
  std::istringstream in(yaml);
  std::string line, pcr, type, name;
  auto field = [&](std::string_view key) -> std::optional<std::string> {
    const auto at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::string v = line.substr(at + key.size());
    if (!v.empty() && v.front() == '"') v = v.substr(1, v.size() - 2);
    return v;
  };
  while (std::getline(in, line)) {
    if (line.rfind("- EventNum:", 0) == 0) pcr = type = name = "";
    if (auto v = field("PCRIndex: ")) pcr = *v;
    if (auto v = field("EventType: ")) type = *v;
    if (pcr != "7" || type != "EV_EFI_VARIABLE_DRIVER_CONFIG") continue;
    if (auto v = field("UnicodeName: ")) {
      name = *v;
      out[name] = "";
    }
    if (auto v = field("VariableData: "); v && !name.empty()) out[name] = *v;
  }
  return out;
}

// The Secure Boot state derived from each real log agrees with tpm2_eventlog's decoding of the
// same variables: whether Secure Boot was on, and the db certificates (exact bytes of the log).
TEST(RealLogsTest, SecureBootStateAgreesWithTpm2Eventlog) {
  if (SkipWithoutTpm2Eventlog()) GTEST_SKIP() << "tpm2_eventlog not installed";
  int derived = 0;
  for (const char* name : kLogs) {
    SCOPED_TRACE(name);
    auto log = ParseFixture(name);
    ASSERT_TRUE(log);
    auto events = Verify(*log, ParseEventlogPCRs(ReadFile(kGoldenDir + name + ".pcrs"), Hash::kSHA256));
    ASSERT_TRUE(events) << events.error().message();
    const auto vars = DecodedPCR7Variables(Tpm2Eventlog(kLogDir + name + ".bin"));
    auto state = ParseSecurebootState(*events);
    if (!vars.contains("SecureBoot")) {
      ASSERT_TRUE(state) << state.error().message();
      EXPECT_FALSE(state->Enabled);
      continue;
    }
    const std::string& secure_boot = vars.at("SecureBoot");
    if (secure_boot.size() != 2) {
      // An absent variable is measured with no data; a Secure Boot state needs its one byte.
      ASSERT_FALSE(state);
      EXPECT_NE(state.error().message().find(base::Sprintf("SecureBoot data len is %d, expected 1", secure_boot.size() / 2)),
                std::string::npos) << state.error().message();
      continue;
    }
    if (!state) {
      // Enabled, but the log lacks what an enabled Secure Boot must show.
      EXPECT_EQ(secure_boot, "01");
      EXPECT_EQ(state.error().message().rfind("secure boot was enabled but ", 0), 0u) << state.error().message();
      continue;
    }
    ++derived;
    EXPECT_EQ(state->Enabled, secure_boot == "01");
    const std::string db = vars.contains("db") ? vars.at("db") : "";
    std::size_t lists = 0;
    for (std::size_t at = db.find("a159c0a5e494a74a87b5ab155c2bf072"); at != std::string::npos;
         at = db.find("a159c0a5e494a74a87b5ab155c2bf072", at + 1)) {
      ++lists;
    }
    EXPECT_EQ(state->PermittedKeys.size(), lists);
    for (const auto& cert : state->PermittedKeys) {
      EXPECT_NE(db.find(base::HexEncode(cert.Der())), std::string::npos) << cert.Subject();
    }
  }
  EXPECT_GE(derived, 2);
}

TEST(RealLogsTest, SecureBootOfAShimBoot) {
  auto log = ParseFixture("event-moklisttrusted");
  ASSERT_TRUE(log);
  auto events = Verify(*log, ParseEventlogPCRs(ReadFile(kGoldenDir + "event-moklisttrusted.pcrs")));
  ASSERT_TRUE(events);
  auto state = ParseSecurebootState(*events);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_TRUE(state->Enabled);
  std::vector<std::string> db, post;
  for (const auto& c : state->PermittedKeys) db.push_back(c.Subject());
  for (const auto& c : state->PostSeparatorAuthority) post.push_back(c.Subject());
  const std::string ms = ",O=Microsoft Corporation,L=Redmond,ST=Washington,C=US";
  EXPECT_EQ(db, (std::vector<std::string>{"CN=Microsoft Windows Production PCA 2011" + ms,
                                          "CN=Microsoft Corporation UEFI CA 2011" + ms}));
  EXPECT_EQ(post, (std::vector<std::string>{"CN=Microsoft Corporation UEFI CA 2011" + ms,
                                            "emailAddress=secalert@redhat.com,CN=Red Hat Secure Boot CA 5,O=Red Hat\\, Inc."}));
  EXPECT_EQ(state->PlatformKeys.size(), 1u);
  EXPECT_EQ(state->ExchangeKeys.size(), 2u);
  EXPECT_EQ(state->ForbiddenHashes.size(), 1u);
  // The driver came from a PCI device's option ROM (PCI node, then a relative offset range).
  EXPECT_EQ(state->DriverLoadSourceHints, std::vector<DriverLoadSource>{DriverLoadSource::kPCIOptionROM});
}

// The golden files are what tpm2_eventlog prints today (regenerate with testdata/generate_pcrs.sh).
TEST(RealLogsTest, GoldenFilesMatchTpm2Eventlog) {
  if (SkipWithoutTpm2Eventlog()) GTEST_SKIP() << "tpm2_eventlog not installed";
  for (const char* name : kLogs) {
    const std::string out = Tpm2Eventlog(kLogDir + name + ".bin", "sed -n '/^pcrs:/,$p'");
    EXPECT_EQ(out, ReadFile(kGoldenDir + name + ".pcrs")) << name;
  }
}

}  // namespace
}  // namespace attestation
