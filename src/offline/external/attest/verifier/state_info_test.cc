#include "offline/external/attest/verifier/state_info.h"

#include <gtest/gtest.h>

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
