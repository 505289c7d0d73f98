// The whole state check over quotes that a software TPM made with the tool's nonce.
#include <gtest/gtest.h>

#include "attestation/testing/log_builder.h"
#include "base/format.h"
#include "offline/common/attestutils/attestutils.h"
#include "offline/common/measurements/measurements.h"
#include "offline/external/attest/client/state_check.h"
#include "tpm/testing/attestation_key.h"
#include "tpm/testing/quote.h"

namespace offline::external::attest::client {
namespace {

using attestation::Hash;
using attestation::PCR;
using common::attestutils::kErrStateValidation;

const std::string kEK = "\x30\x82\x01\x0a\x02\x82\x01\x01";
const std::string kNonce = "twenty bytes, fresh!";
const keys::KeyList kKeys = {base::Bytes{1}};

base::ByteView View(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
std::string Text(base::ByteView b) { return std::string(b.begin(), b.end()); }

class StateCheckSwtpmTest : public tpm::testing::SoftwareTpmTest {
 protected:
  void SetUp() override {
    SoftwareTpmTest::SetUp();
    if (IsSkipped()) return;
    auto ak = tpm::testing::CreateAttestationKey(tpm(), tpm::testing::KeyKind::kRsa);
    ASSERT_TRUE(ak.has_value()) << ak.error().message();
    ak_ = *std::move(ak);
    // Distinct values, so that a record moved to another position shows; PCR 7 holds a
    // separator, as firmware leaves it.
    for (int pcr : {0, 4, 7, 16}) {
      ASSERT_FALSE(tpm().Tool({"tpm2_pcrextend", base::Sprintf("%d:sha256=%s", pcr, base::HexEncode(Extended(pcr)))}));
    }
  }

  static base::Bytes Extended(int pcr) {
    if (pcr == 7) return attestation::Digest(Hash::kSHA256, {kSeparator}).value();
    return base::Bytes(32, static_cast<std::uint8_t>(0x40 + pcr));
  }

  // The event log of what SetUp extended into PCRs 0, 4 and 7; with `tampered`, the PCR 4
  // event claims another digest.
  static base::Bytes EventLog(bool tampered = false) {
    auto log = attestation::testing::LogBuilder::CryptoAgile({Hash::kSHA256});
    log.AddRaw(0, 0x8, {Extended(0)}, kSeparator);  // EV_S_CRTM_VERSION
    log.AddRaw(4, 0x80000003, {tampered ? Extended(16) : Extended(4)}, kSeparator);  // boot application
    log.AddRaw(7, 0x4, {Extended(7)}, kSeparator);  // EV_SEPARATOR
    return log.Bytes();
  }
  static constexpr std::uint8_t kSeparatorBytes[4] = {0, 0, 0, 0};
  static constexpr base::ByteView kSeparator{kSeparatorBytes};

  // The SHA-256 record of `pcr` as the TPM holds it.
  PCR Record(int pcr) {
    const std::string file = base::Sprintf("pcr%d.bin", pcr);
    EXPECT_FALSE(tpm().Tool({"tpm2_pcrread", base::Sprintf("sha256:%d", pcr), "-o", tpm().Path(file)}));
    return {pcr, tpm().ReadFile(file).value(), Hash::kSHA256, false};
  }

  // A response with one quote over `quoted` and the records in `order`; the reference
  // measurements are the tool's document over `reference` records (by default the honest ones).
  proto::pb::StateInformationResponse Response(std::vector<int> quoted, const std::vector<PCR>& records,
                                               std::vector<PCR> reference = {}) {
    auto quote = tpm::testing::MakeQuote(tpm(), tpm::testing::AttestationKeyContext(tpm(), tpm::testing::KeyKind::kRsa),
                                         "sha256", quoted, View(kNonce), "quote");
    EXPECT_TRUE(quote.has_value()) << quote.error().message();
    proto::pb::StateInformationResponse res;
    auto* q = res.add_quotes();
    q->set_data(Text(quote->attest));
    q->set_signature(Text(quote->signature));
    for (const PCR& record : records) {
      auto* pcr = res.add_pcrs();
      pcr->set_index(record.Index);
      pcr->set_digest(Text(record.Digest));
      pcr->set_digest_alg(static_cast<int>(record.DigestAlg));
    }
    if (reference.empty()) {
      for (int i = 0; i < 8; ++i) reference.push_back(Record(i));
    }
    for (PCR& r : reference) r.quote_verified = true;
    res.set_tpm_measurements(common::measurements::FormatMeasurements(View(kEK), reference, nullptr).value());
    res.set_tpm_signature("signed");
    return res;
  }

  base::Error Check(const proto::pb::StateInformationResponse& res, bool replay = false) {
    proto::pb::AttestationDataResponse attestation;
    attestation.set_ek_public(kEK);
    attestation.mutable_activation_parameters()->set_ak_public(Text(ak_.public_area));
    StateCheckOps ops = MakeStateCheckOps([](base::ByteView signature, base::ByteView, const keys::KeyList&) {
      return Text(signature) == "signed" ? base::Error() : base::Error("signature could not be verified");
    });
    return ValidateStateInfo(ops, &res, &attestation, View(kNonce), replay, false, kKeys, false);
  }

  tpm::testing::AttestationKey ak_;
};

TEST_F(StateCheckSwtpmTest, QuoteOverPCRs0To7WithTheNoncePasses) {
  std::vector<PCR> records;
  for (int i = 0; i < 8; ++i) records.push_back(Record(i));
  EXPECT_EQ(base::ToString(Check(Response({0, 1, 2, 3, 4, 5, 6, 7}, records))), "<nil>");
}

TEST_F(StateCheckSwtpmTest, EventLogReplayedAgainstTheQuotedValues) {
  std::vector<PCR> records;
  for (int i = 0; i < 8; ++i) records.push_back(Record(i));
  auto res = Response({0, 1, 2, 3, 4, 5, 6, 7}, records);
  res.set_event_log(Text(EventLog()));
  EXPECT_EQ(base::ToString(Check(res, true)), "<nil>");

  res.set_event_log(Text(EventLog(true)));
  EXPECT_EQ(base::ToString(Check(res, false)), "<nil>");  // not replayed
  base::Error err = Check(res, true);
  EXPECT_TRUE(err.message().starts_with("failed to validate event log, error: ")) << err.message();
  EXPECT_TRUE(base::Is(err, kErrStateValidation));
}

TEST_F(StateCheckSwtpmTest, OtherNonceIsRefusedAsBlockable) {
  std::vector<PCR> records;
  for (int i = 0; i < 8; ++i) records.push_back(Record(i));
  auto res = Response({0, 1, 2, 3, 4, 5, 6, 7}, records);
  proto::pb::AttestationDataResponse attestation;
  attestation.set_ek_public(kEK);
  attestation.mutable_activation_parameters()->set_ak_public(Text(ak_.public_area));
  StateCheckOps ops = MakeStateCheckOps([](base::ByteView, base::ByteView, const keys::KeyList&) { return base::Error(); });
  base::Error err = ValidateStateInfo(ops, &res, &attestation, View("another twenty bytes"), false, false, kKeys, false);
  EXPECT_TRUE(err.message().starts_with("validating the Quote: quote 0: nonce = ")) << err.message();
  EXPECT_TRUE(base::Is(err, kErrStateValidation));
}

// PCR 16 sits at the fifth position, carrying what the reference expects of PCR 4; the real
// PCR 4 is sent last. Every record is covered by the quote, so only the choice by index sees it.
TEST_F(StateCheckSwtpmTest, PCR16AtPositionFourIsRefused) {
  std::vector<PCR> records = {Record(0), Record(1), Record(2), Record(3), Record(16),
                              Record(5), Record(6), Record(7), Record(4)};
  std::vector<PCR> by_position(records.begin(), records.begin() + 8);
  by_position[4].Index = 4;
  base::Error err = Check(Response({0, 1, 2, 3, 4, 5, 6, 7, 16}, records, by_position));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("verifying TPM measurements: pcr4 measurements are different")) << err.message();
  EXPECT_TRUE(base::Is(err, kErrStateValidation));
}

// A second PCR 7 record: the quote covers the later one's value, the earlier one sits at the
// eighth position with the value the reference expects. Quote verification or the choice of
// records refuses it, either way as a state failure.
TEST_F(StateCheckSwtpmTest, DuplicatePCR7RecordIsRefused) {
  std::vector<PCR> records;
  for (int i = 0; i < 8; ++i) records.push_back(Record(i));
  std::vector<PCR> reference = records;
  reference[7].Digest = base::Bytes(32, 0x77);
  records[7].Digest = reference[7].Digest;
  records.push_back(Record(7));
  base::Error err = Check(Response({0, 1, 2, 3, 4, 5, 6, 7}, records, reference));
  ASSERT_TRUE(err);
  const std::string& message = err.message();
  EXPECT_TRUE(message == "validating the Quote: some PCRs were not covered by a quote: 7 (SHA-256), "
                         "blockable error: appliance state validation failed" ||
              message == "verifying TPM measurements: unable to format measurements: PCR 7 has more than one "
                         "SHA-256 record, blockable error: appliance state validation failed")
      << message;
  EXPECT_TRUE(base::Is(err, kErrStateValidation));
}

// The quote's composite runs the values together, so the same bytes can be cut anew: PCR 6
// carries its own value and the real PCR 7's, PCR 7 carries PCR 16's (which an appliance's OS
// can extend to what the reference expects of PCR 7), PCR 16 carries nothing.
TEST_F(StateCheckSwtpmTest, ValuesReCutBetweenRecordsAreRefused) {
  std::vector<PCR> records;
  for (int i = 0; i < 8; ++i) records.push_back(Record(i));
  const PCR pcr16 = Record(16);
  std::vector<PCR> reference = records;
  reference[7].Digest = pcr16.Digest;
  records[6].Digest.insert(records[6].Digest.end(), records[7].Digest.begin(), records[7].Digest.end());
  records[7].Digest = pcr16.Digest;
  records.push_back(PCR{16, {}, Hash::kSHA256, false});
  base::Error err = Check(Response({0, 1, 2, 3, 4, 5, 6, 7, 16}, records, reference));
  EXPECT_EQ(base::ToString(err),
            "validating the Quote: quote 0: provided PCR 6 has a 64-byte value, a SHA-256 value has 32, "
            "blockable error: appliance state validation failed");
  EXPECT_TRUE(base::Is(err, kErrStateValidation));
}

}  // namespace
}  // namespace offline::external::attest::client
