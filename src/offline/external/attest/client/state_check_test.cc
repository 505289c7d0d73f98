/*
 * Drives ValidateStateInfo with recording fakes for its three operations, so that its order of
 * steps, the arguments it hands on and its error wrapping can be tested without a TPM or real
 * keys. The measurement comparison is not faked: the reference document is formatted from the same
 * PCR values that the fake verifier returns, so an untouched state passes. The tests start from
 * that passing state and change it to provoke one failure at a time.
 */
#include "offline/external/attest/client/state_check.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "offline/common/attestutils/attestutils.h"
#include "offline/common/log/log.h"
#include "offline/common/measurements/measurements.h"

namespace offline::external::attest::client {
namespace {

using attestation::Hash;
using attestation::PCR;
using common::attestutils::kErrStateValidation;

const std::string kStateEK = "\x30\x82\x01\x0a";

// PCRs 0 to 7, each with 32 bytes, the length of a SHA-256 value. The fill byte differs by index,
// 0x13 for PCR 3 for example, so exchanged records would not compare equal.
std::vector<PCR> StatePCRs() {
  std::vector<PCR> pcrs;
  for (int i = 0; i < 8; ++i) pcrs.push_back({i, base::Bytes(32, static_cast<std::uint8_t>(0x10 + i)), Hash::kSHA256, true});
  return pcrs;
}

base::ByteView View(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Fakes of the verifier and the signature check that record what they were asked.
struct Fakes {
  // Left empty, both errors mean success; a test sets one to make that step fail.
  base::Error state_error;
  base::Error boot_error;
  std::string bad_signature = "bad";  // the signature the fake PSS check refuses
  // Starts false, so it turns true only if the caller's replay flag really reaches the boot check.
  bool replay_seen = false;
  std::vector<std::string> verified;   // the data whose signatures were checked, in order

  // The lambdas capture `this`, so the Fakes object must outlive the returned operations. It also
  // lets a test read the records after the call.
  StateCheckOps Ops() {
    return {
        [this](const proto::pb::StateInformationResponse*, base::ByteView ak, base::ByteView nonce)
            -> base::Result<attestation::PlatformParameters> {
          // Distinct texts for the key and the nonce show an exchange of the two views, which have
          // the same type.
          EXPECT_EQ(std::string(ak.begin(), ak.end()), "ak-area");
          EXPECT_EQ(std::string(nonce.begin(), nonce.end()), "nonce");
          if (state_error) return base::Fail(state_error);
          attestation::PlatformParameters platform;
          // The values State() formats into its reference document; if the two differed, the
          // passing case would fail at the comparison.
          platform.PCRs = StatePCRs();
          return platform;
        },
        [this](const attestation::PlatformParameters& platform, bool replay)
            -> base::Result<attestation::SecurebootState> {
          // Shows that the platform parameters from the first fake are the ones handed to the boot
          // check.
          EXPECT_EQ(platform.PCRs.size(), 8u);
          replay_seen = replay;
          if (boot_error) return base::Fail(boot_error);
          return attestation::SecurebootState{};
        },
        [this](base::ByteView signature, base::ByteView data, const keys::KeyList& keys) -> base::Error {
          EXPECT_EQ(keys.size(), 1u);
          // Recorded before the verdict, so data whose signature is refused is listed as well.
          verified.emplace_back(data.begin(), data.end());
          if (std::string(signature.begin(), signature.end()) == bad_signature) {
            return base::Error("signature could not be verified");
          }
          return {};
        },
    };
  }
};

// Holds just the fields that ValidateStateInfo reads; the key text is the one the fake verifier
// expects.
proto::pb::AttestationDataResponse Attestation() {
  proto::pb::AttestationDataResponse a;
  a.set_ek_public(kStateEK);
  a.mutable_activation_parameters()->set_ak_public("ak-area");
  return a;
}

// The PCR 0 and PCR 4 references stay empty, so by default only the main document's signature is
// checked.
proto::pb::StateInformationResponse State() {
  proto::pb::StateInformationResponse s;
  s.set_tpm_measurements(common::measurements::FormatMeasurements(View(kStateEK), StatePCRs(), nullptr).value());
  s.set_tpm_signature("good");
  return s;
}

// The key is never parsed here: the fake signature check looks only at the number of keys.
const keys::KeyList kKeys = {base::Bytes{1}};

// Fixes the replay flag to true and `skip_pcr4` to false, so each test varies only the state, the
// attestation data or the fakes.
base::Error Check(Fakes& fakes, const proto::pb::StateInformationResponse& state,
                  const proto::pb::AttestationDataResponse* attestation, bool skip_pcr0 = false) {
  return ValidateStateInfo(fakes.Ops(), &state, attestation, View("nonce"), true, skip_pcr0, kKeys, false);
}

TEST(StateCheckTest, PassesAndChecksOnlyTheSentReferences) {
  Fakes fakes;
  auto state = State();
  state.set_pcr4_signature("bad");  // no PCR 4 reference: its signature is not looked at
  auto attestation = Attestation();
  EXPECT_EQ(base::ToString(Check(fakes, state, &attestation)), "<nil>");
  EXPECT_TRUE(fakes.replay_seen);
  // Exactly one entry is expected: the main document, verified once, and nothing for the two
  // references that were not sent.
  EXPECT_EQ(fakes.verified, std::vector<std::string>{state.tpm_measurements()});
}

TEST(StateCheckTest, AttestationDataFaults) {
  // Each answer lacks one field and is otherwise whole, so no earlier guard can answer in place of
  // the one under test.
  auto no_params = Attestation();
  no_params.clear_activation_parameters();
  auto no_ak = Attestation();
  no_ak.mutable_activation_parameters()->clear_ak_public();
  auto no_ek = Attestation();
  no_ek.clear_ek_public();
  const std::pair<const proto::pb::AttestationDataResponse*, const char*> cases[] = {
      {nullptr, "attestation data is nil"},
      {&no_params, "attestation.GetActivationParameters() is nil"},
      {&no_ak, "attestation.GetActivationParameters().GetAkPublic is nil"},
      {&no_ek, "attestation.GetEkPublic() returned an empty list"},
  };
  for (const auto& [attestation, message] : cases) {
    Fakes fakes;
    base::Error err = Check(fakes, State(), attestation);
    EXPECT_EQ(base::ToString(err), message);
    // Missing attestation data is a fault of form and says nothing about the appliance's state, so
    // it must not be blockable.
    EXPECT_FALSE(base::Is(err, kErrStateValidation)) << message;
  }
}

TEST(StateCheckTest, RefusalsAndWhatTheyWrap) {
  const std::string blockable = ", blockable error: appliance state validation failed";
  // Shaped like a verifier failure that already wraps the blockable error, to show that the text
  // stays in front and the wrapped error can still be found after passing through.
  const base::Error inner_blockable = base::Errorf("validating the Quote: quote 0: invalid quote signature, %w",
                                                   base::Error(kErrStateValidation));
  // `message` is compared as a prefix, because the comparison and parse failures go on with
  // details that the table leaves out.
  struct Case {
    const char* name;
    std::function<void(Fakes&, proto::pb::StateInformationResponse&)> change;
    std::string message;
    bool blockable;
  };
  // For the PCR 4 and PCR 0 rows, "{}" only makes the reference non-empty so that its signature is
  // looked at; the refusal comes before the text is parsed. The last two rows differ in kind: a
  // readable document with the wrong content is a blockable mismatch, while "{" cannot be parsed
  // and is not blockable.
  const Case cases[] = {
      {"verifier error unchanged", [&](Fakes& f, auto&) { f.state_error = inner_blockable; },
       inner_blockable.message(), true},
      {"parse error unchanged", [](Fakes& f, auto&) { f.state_error = base::Error("parsing the attestation key: x"); },
       "parsing the attestation key: x", false},
      {"boot state error unchanged", [](Fakes& f, auto&) { f.boot_error = base::Error("boot"); }, "boot", false},
      {"main signature", [](Fakes&, auto& s) { s.set_tpm_signature("bad"); },
       "validating signature on TPM measurements: signature could not be verified" + blockable, true},
      {"PCR 4 signature", [](Fakes&, auto& s) { s.set_pcr4_measurement("{}"); s.set_pcr4_signature("bad"); },
       "validating signature on PCR4 measurements: signature could not be verified" + blockable, true},
      {"PCR 0 signature", [](Fakes&, auto& s) { s.set_pcr0_measurement("{}"); s.set_pcr0_signature("bad"); },
       "validating signature on PCR0 measurements: signature could not be verified" + blockable, true},
      {"measurement mismatch", [](Fakes&, auto& s) { s.set_tpm_measurements(R"({"foo":[]})"); },
       "verifying TPM measurements: ", true},
      {"unreadable measurements", [](Fakes&, auto& s) { s.set_tpm_measurements("{"); },
       "verifying TPM measurements: error unmarshalling the expected measurements: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for every row, so an error set by one row does not carry over to the next.
    Fakes fakes;
    auto state = State();
    c.change(fakes, state);
    auto attestation = Attestation();
    base::Error err = Check(fakes, state, &attestation);
    ASSERT_TRUE(err);
    // substr shortens itself to the text available, so a message shorter than expected shows as a
    // mismatch.
    EXPECT_EQ(err.message().substr(0, c.message.size()), c.message);
    EXPECT_EQ(base::Is(err, kErrStateValidation), c.blockable);
    if (c.blockable) {
      // Dropping the first two characters removes the joining comma and space and leaves the
      // blockable error's own text, which must come last.
      EXPECT_TRUE(err.message().ends_with(blockable.substr(2))) << err.message();
    }
  }
}

}  // namespace
}  // namespace offline::external::attest::client
