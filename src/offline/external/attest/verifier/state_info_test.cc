#include "offline/external/attest/verifier/state_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attestation/event_type.h"
#include "attestation/testing/log_builder.h"
#include "crypto/keys.h"
#include "offline/common/attestutils/attestutils.h"
#include "tpm/legacy/tpm2/public.h"

namespace offline::external::attest::verifier {
namespace {

using common::attestutils::kErrStateValidation;

TEST(ValidateBootStateTest, WithoutReplayTheLogIsNotRead) {
  attestation::PlatformParameters platform;
  platform.EventLog = {0xde, 0xad};
  auto state = ValidateBootState(platform, false);
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->Enabled);
  EXPECT_TRUE(state->PermittedKeys.empty());
}

TEST(ValidateBootStateTest, UnreadableLogIsBlockable) {
  attestation::PlatformParameters platform;
  platform.EventLog = {0xde, 0xad};
  auto state = ValidateBootState(platform, true);
  ASSERT_FALSE(state.has_value());
  const std::string& message = state.error().message();
  EXPECT_TRUE(message.starts_with("failed to validate event log, error: validating event log: ")) << message;
  EXPECT_TRUE(message.ends_with(", blockable error: appliance state validation failed")) << message;
  EXPECT_TRUE(base::Is(state.error(), kErrStateValidation));
}

TEST(ValidateEventLogTest, AnOversizedLogIsNotParsed) {
  // Firmware logs are tens of kilobytes; parsed and replayed, a log of the protocol's full
  // message size would take many times that in memory.
  const base::Bytes log(16 * 1024 * 1024 + 1, 0);
  auto events = ValidateEventLog({}, log);
  ASSERT_FALSE(events.has_value());
  EXPECT_EQ(events.error().message(), "validating event log: the log is 16777217 bytes, at most 16777216 are read");
}

using attestation::Hash;
using attestation::PCR;
using attestation::testing::LogBuilder;

// A crypto-agile log whose PCR 0 StartupLocality record names locality 3.
LogBuilder Locality3Log() {
  auto log = LogBuilder::CryptoAgile({Hash::kSHA1, Hash::kSHA256});
  const std::string_view record("StartupLocality\0\x03", 17);
  log.AddRaw(0, attestation::kEvNoAction.value, {base::Bytes(20), base::Bytes(32)}, base::AsBytes(record));
  return log;
}

base::Bytes Ending(std::size_t size, std::uint8_t last) {
  base::Bytes b(size, 0);
  b.back() = last;
  return b;
}

// The replay verifies a PCR without events whatever it holds; the PCRs the verdict relies on
// (0, 4, 7) must then hold their reset value in that bank, or the log is refused.
TEST(ValidateEventLogTest, BootPCRsWithoutEventsMustHoldTheirResetValue) {
  auto measured = LogBuilder::CryptoAgile({Hash::kSHA1, Hash::kSHA256});
  for (std::uint32_t pcr : {0u, 4u, 7u}) measured.Add(pcr, attestation::kEvSeparator.value, std::string(4, '\0'));
  auto sha1_only = LogBuilder::SHA1Log();
  sha1_only.Add(7, attestation::kEvSeparator.value, std::string(4, '\0'));

  const base::Bytes zero(32, 0);
  const base::Bytes other(32, 0x5a);
  const auto spec_id_only = LogBuilder::CryptoAgile({Hash::kSHA1, Hash::kSHA256});
  struct Case {
    const char* name;
    LogBuilder log;
    std::vector<PCR> pcrs;
    std::string want;  // "" for success
  };
  const std::vector<Case> cases = {
      {"measured values", measured, measured.PCRs(), ""},
      {"reset values", spec_id_only, {{0, zero, Hash::kSHA256}, {4, zero, Hash::kSHA256}, {7, zero, Hash::kSHA256}}, ""},
      {"pcr7 of a log cut after its Spec ID record", spec_id_only,
       {{0, zero, Hash::kSHA256}, {4, zero, Hash::kSHA256}, {7, other, Hash::kSHA256}},
       "pcr7 has no events in the event log"},
      {"pcr4 first in list order", spec_id_only, {{4, other, Hash::kSHA256}, {0, other, Hash::kSHA256}},
       "pcr4 has no events in the event log"},
      // PCRs such as 10 are extended outside the firmware log.
      {"pcr10 is not read", spec_id_only, {{0, zero, Hash::kSHA256}, {10, other, Hash::kSHA256}}, ""},
      {"pcr0 after a start-up at locality 3", Locality3Log(), {{0, Ending(32, 3), Hash::kSHA256}}, ""},
      {"pcr0 at locality 3 without the log's record", spec_id_only, {{0, Ending(32, 3), Hash::kSHA256}},
       "pcr0 has no events in the event log"},
      {"pcr0 at zero after a start-up at locality 3", Locality3Log(), {{0, zero, Hash::kSHA1}},
       "pcr0 has no events in the event log"},
      // The SHA-1 value is explained; the log never measured the SHA-256 bank.
      {"a bank the log never measures", sha1_only,
       {sha1_only.PCRs().front(), {7, other, Hash::kSHA256}}, "pcr7 has no events in the event log"},
  };
  for (const Case& c : cases) {
    auto events = ValidateEventLog(c.pcrs, c.log.Bytes());
    if (c.want.empty()) {
      EXPECT_TRUE(events.has_value()) << c.name << ": " << events.error().message();
    } else {
      ASSERT_FALSE(events.has_value()) << c.name;
      EXPECT_EQ(events.error().message(), c.want) << c.name;
    }
  }
}

TEST(ValidateBootStateTest, AnUnexplainedBootPCRIsBlockable) {
  attestation::PlatformParameters platform;
  platform.EventLog = LogBuilder::CryptoAgile({Hash::kSHA256}).Bytes();
  platform.PCRs = {{7, base::Bytes(32, 0x5a), Hash::kSHA256}};
  auto state = ValidateBootState(platform, true);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().message(),
            "failed to validate event log, error: pcr7 has no events in the event log, "
            "blockable error: appliance state validation failed");
  EXPECT_TRUE(base::Is(state.error(), kErrStateValidation));
}

TEST(ValidateStateInfoTest, FaultsOfFormAreNotBlockable) {
  const base::Bytes nonce(20, 1);
  auto bad_key = ValidateStateInfo(nullptr, base::Bytes{0x00, 0x01}, nonce);
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_TRUE(bad_key.error().message().starts_with("parsing the attestation key: ")) << bad_key.error().message();
  EXPECT_FALSE(base::Is(bad_key.error(), kErrStateValidation));
}

// The public area of a restricted RSA signing key.
base::Bytes SigningKeyArea() {
  namespace tpm2 = tpm::legacy::tpm2;
  auto key = crypto::PrivateKey::GenerateRsa(2048);
  EXPECT_TRUE(key);
  tpm2::Public area;
  area.Type = tpm2::kAlgRSA;
  area.NameAlg = tpm2::kAlgSHA256;
  area.Attributes = 0x00050072;
  area.RSAParameters.emplace();
  area.RSAParameters->Sign = tpm2::SigScheme{tpm2::kAlgRSASSA, tpm2::kAlgSHA256, 0};
  area.RSAParameters->KeyBits = 2048;
  area.RSAParameters->ModulusRaw = tpm::tpmutil::U16Bytes(key->Public().RsaModulus());
  return area.Encode().value();
}

TEST(ValidateStateInfoTest, UnreadableAnswersAreRefusedBeforeAnyQuoteIsChecked) {
  // One real quote per bank covers every value, so a few hundred records and a few quotes are
  // all a TPM can vouch for; thousands of copies would only multiply the verification work.
  // A digest_alg outside the hash table names no bank at all.
  const base::Bytes ak = SigningKeyArea();
  const base::Bytes nonce(20, 1);
  struct Case {
    const char* name;
    int quotes;
    int pcrs;
    std::uint32_t last_digest_alg;  // of the last PCR value; the others are SHA-256 (5)
    std::string want;
  };
  const Case cases[] = {
      {"quotes", 65, 1, 5, "parsing state information: the answer holds 65 quotes, at most 64 are read"},
      {"pcr values", 1, 1025, 5, "parsing state information: the answer holds 1025 PCR values, at most 1024 are read"},
      {"digest_alg outside the table", 1, 8, 99, "parsing state information: pcr 7: unknown hash value 99"},
      {"a TPM algorithm id as digest_alg", 1, 1, 0x0004, "parsing state information: pcr 0: unknown hash value 4"},
      {"the largest digest_alg", 1, 1, 0xFFFFFFFF, "parsing state information: pcr 0: unknown hash value 4294967295"},
  };
  for (const Case& c : cases) {
    proto::pb::StateInformationResponse res;
    for (int i = 0; i < c.quotes; ++i) res.add_quotes()->set_data("quote");
    for (int i = 0; i < c.pcrs; ++i) {
      proto::pb::PCR* pcr = res.add_pcrs();
      pcr->set_index(i % 24);
      pcr->set_digest(std::string(32, 'x'));
      pcr->set_digest_alg(i + 1 == c.pcrs ? c.last_digest_alg : 5);
    }
    auto got = ValidateStateInfo(&res, ak, nonce);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
    EXPECT_FALSE(base::Is(got.error(), kErrStateValidation)) << c.name;
  }
}

}  // namespace
}  // namespace offline::external::attest::verifier
