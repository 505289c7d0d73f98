// Replaying event logs into a software TPM: afterwards the TPM's PCRs must be what
// tpm2_eventlog says the log replays to, for the real logs of the event-log fixtures, and a log
// that starts the TPM at locality 3 must start PCR 0 at ...03.
#include "testing/appliance/replay/log_replay.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "attestation/event_type.h"
#include "attestation/testing/eventlog_pcrs.h"
#include "attestation/testing/log_builder.h"
#include "base/format.h"
#include "crypto/digest.h"
#include "tpm/testing/swtpm_fixture.h"

namespace appliance {
namespace {

using attestation::Hash;
using attestation::PCR;
using attestation::testing::LogBuilder;

// Built on first use and never destroyed, so the reference stays valid until the process ends. A
// hash outside these four makes at() throw.
const std::map<Hash, std::string>& BankNames() {
  static const auto* names = new std::map<Hash, std::string>{
      {Hash::kSHA1, "sha1"}, {Hash::kSHA256, "sha256"}, {Hash::kSHA384, "sha384"}, {Hash::kSHA512, "sha512"}};
  return *names;
}

// "sha1:0,7+sha256:0,7": the tpm2_pcrread selection of `pcrs`.
std::string Selection(const std::vector<PCR>& pcrs) {
  // Groups the indices by bank, keeping their order in `pcrs` within each bank.
  std::map<Hash, std::string> lists;
  for (const PCR& p : pcrs) {
    std::string& list = lists[p.DigestAlg];
    list += (list.empty() ? "" : ",") + std::to_string(p.Index);
  }
  std::string selection;
  for (const auto& [bank, list] : lists) {
    selection += (selection.empty() ? "" : "+") + BankNames().at(bank) + ":" + list;
  }
  return selection;
}

// `like` only says which PCRs to read; its digests are not used. A failed read is recorded as a
// test failure and yields an empty list. EXPECT is used because ASSERT needs a function that
// returns void.
std::vector<PCR> ReadPCRs(tpm::testing::SoftwareTpm& tpm, const std::vector<PCR>& like) {
  auto out = tpm.ToolOutput({"tpm2_pcrread", Selection(like)});
  EXPECT_TRUE(out) << out.error().message();
  return out ? attestation::testing::ParseEventlogPCRs(*out) : std::vector<PCR>{};
}

// One line per PCR, so a failed comparison shows which bank and index differ. The order counts:
// both lists must name their PCRs in the same sequence.
std::string Describe(const std::vector<PCR>& pcrs) {
  std::string text;
  for (const PCR& p : pcrs) {
    text += BankNames().at(p.DigestAlg) + ":" + std::to_string(p.Index) + "=" + base::HexEncode(p.Digest) + "\n";
  }
  return text;
}

class RealLogReplayTest : public tpm::testing::SoftwareTpmTest,
                          public ::testing::WithParamInterface<const char*> {};

// Compares two routes to the same values: the digests extended one by one into the TPM, and the
// totals tpm2_eventlog computes itself in its "pcrs:" section.
TEST_P(RealLogReplayTest, TPMEndsAtTheValuesTpm2EventlogReplays) {
  const std::string path = HALVANE_EVENTLOGS_DIR "/" + std::string(GetParam());
  ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
  auto locality = StartupLocality(path);
  ASSERT_TRUE(locality) << locality.error().message();
  EXPECT_EQ(*locality, 0) << "no real log records a start-up locality";

  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means success.
  ASSERT_FALSE(ExtendLog(tpm(), path));

  auto reference = tpm::testing::RunCommand({"tpm2_eventlog", path});
  ASSERT_TRUE(reference) << reference.error().message();
  // The newline in front makes the match a whole line at column zero. Cutting the output there
  // keeps the digests of single events away from the PCR parser.
  const auto section = reference->out.find("\npcrs:\n");
  ASSERT_NE(section, std::string::npos) << reference->out;
  const std::vector<PCR> want = attestation::testing::ParseEventlogPCRs(reference->out.substr(section));
  if (want.empty()) return;  // a log of no measurements
  // Reads just the PCRs that the reference names, so PCRs the log never touches are not compared.
  const std::vector<PCR> got = ReadPCRs(tpm(), want);
  EXPECT_EQ(Describe(got), Describe(want));
}

INSTANTIATE_TEST_SUITE_P(RealLogs, RealLogReplayTest,
                         ::testing::Values("event-arch-linux.bin", "event-bootorder.bin",
                                           "event-moklisttrusted.bin", "event-sd-boot-fedora37.bin",
                                           "event-uefi-sha1-log.bin", "event-uefiaction.bin",
                                           "event-uefiservices.bin", "event-uefivar.bin", "event.bin",
                                           "specid-vendordata.bin"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names: "event-sd-boot-fedora37.bin" becomes
                           // "event_sd_boot_fedora37_bin".
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A crypto-agile log whose first events are a StartupLocality event naming `locality` and a
// firmware version in PCR 0, then one PCR 7 action.
LogBuilder StartupLocalityLog(std::uint8_t locality) {
  LogBuilder log = LogBuilder::CryptoAgile({Hash::kSHA1, Hash::kSHA256});
  // The explicit length of 16 keeps the terminating NUL, which is part of the signature; without
  // it the view would end after 15 characters.
  const base::ByteView signature = base::AsBytes(std::string_view("StartupLocality\0", 16));
  base::Bytes data(signature.begin(), signature.end());
  data.push_back(locality);
  // One all-zero digest per bank, 20 bytes for SHA-1 and 32 for SHA-256. The replay skips this
  // event because of its type, so they are never extended.
  log.AddRaw(0, attestation::kEvNoAction.value, {base::Bytes(20), base::Bytes(32)}, data);
  log.Add(0, 0x8, "firmware version");
  log.Add(7, attestation::kEvAction.value, "Secure Boot check");
  return log;
}

using LocalityReplayTest = tpm::testing::SoftwareTpmTest;

// Replays one log twice: the fixture's TPM must refuse it, and a second TPM started at locality 3
// must accept it and end at the expected values.
TEST_F(LocalityReplayTest, PCR0StartsAtTheLocalityTheLogRecords) {
  const LogBuilder log = StartupLocalityLog(3);
  ASSERT_FALSE(tpm().WriteFile("locality3.bin", log.Bytes()));
  const std::string path = tpm().Path("locality3.bin");
  auto locality = StartupLocality(path);
  ASSERT_TRUE(locality) << locality.error().message();
  ASSERT_EQ(*locality, 3);

  // A TPM started at locality 0 cannot give the log's PCR 0: nothing is extended.
  base::Error refused = ExtendLog(tpm(), path);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused.message().find("locality 3"), std::string::npos) << refused.message();
  // The log's last event extends PCR 7, which the PCR 0 check does not cover, so 64 zero digits
  // there show that the refusal came before any extension.
  auto untouched = tpm().ToolOutput({"tpm2_pcrread", "sha256:7"});
  ASSERT_TRUE(untouched);
  EXPECT_NE(untouched->find(std::string(64, '0')), std::string::npos) << *untouched;

  auto at3 = tpm::testing::SoftwareTpm::Start(3);
  ASSERT_TRUE(at3) << at3.error().message();
  ASSERT_FALSE(ExtendLog(**at3, path));
  // PCR 0 after a start at locality 3: 31 zero bytes and then 03.
  base::Bytes start(32);
  start.back() = 3;
  base::Bytes chain = start;
  const base::Bytes version = crypto::Digest(crypto::Hash::kSha256, base::AsBytes(std::string_view("firmware version")));
  // An extension stores the hash of the old value followed by the new digest, here SHA-256 over 32
  // + 32 bytes. PCR 0 has one such step, for the firmware version.
  chain.insert(chain.end(), version.begin(), version.end());
  const std::vector<PCR> want = {{0, crypto::Digest(crypto::Hash::kSha256, chain), Hash::kSHA256},
                                 {7, log.PCRValue(7, Hash::kSHA256), Hash::kSHA256}};
  EXPECT_EQ(Describe(ReadPCRs(**at3, want)), Describe(want));
}

// Covers a file that is no event log and a file that does not exist. ExtendLog returns an Error,
// true on failure, while StartupLocality returns a Result, false on failure, hence the opposite
// expectations.
TEST_F(LocalityReplayTest, UnreadableLogsFail) {
  ASSERT_FALSE(tpm().WriteFile("garbage.bin", base::AsBytes(std::string_view("not an event log at all"))));
  EXPECT_TRUE(ExtendLog(tpm(), tpm().Path("garbage.bin")));
  EXPECT_TRUE(ExtendLog(tpm(), tpm().Path("missing.bin")));
  EXPECT_FALSE(StartupLocality(tpm().Path("missing.bin")));
}

}  // namespace
}  // namespace appliance
