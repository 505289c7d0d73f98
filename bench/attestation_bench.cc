// The verification steps of one validation, over what a software TPM and the test appliance
// answer: quote verification with RSA and ECC attestation keys (one quote, and one per bank),
// the credential challenge, the PSS check of the signed reference measurements, and the state
// check as a whole (with the appliance's own boot log and with the largest real firmware log).
//
// The TPMs are started once, at the first case that needs them; without swtpm and tpm2-tools
// the cases are skipped with the reason.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "attestation/quote.h"
#include "base/context.h"
#include "base/format.h"
#include "offline/common/embeddata/embeddata.h"
#include "offline/common/log/log.h"
#include "offline/common/log/sink.h"
#include "offline/external/attest/client/state_check.h"
#include "offline/external/attest/keys/keys.h"
#include "offline/external/attest/kms/kms.h"
#include "offline/external/attest/verifier/verifier.h"
#include "testing/appliance/appliance.h"
#include "tpm/testing/attestation_key.h"
#include "tpm/testing/quote.h"
#include "tpm/testing/swtpm_fixture.h"

namespace {

namespace attest = offline::external::attest;
namespace pb = attest::proto::pb;
using attestation::Hash;
using tpm::testing::KeyKind;

base::ByteView View(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The product log's lines are formatted and buffered as in the tool (which keeps them in memory
// for the appliance's report), then dropped.
class Discard final : public offline::common::log::Sink {
 public:
  base::Error Write(std::string_view) override { return {}; }
};
void BufferProductLog() {
  static const bool done = [] {
    static auto* discard = new Discard();
    static auto* writer = new offline::common::log::BufferedWriter(*discard);
    return bool(offline::common::log::SetSinkToBuffer(*writer));
  }();
  (void)done;
}

const attest::keys::KeyList& DevKeys() {
  static const auto* keys = new attest::keys::KeyList(attest::keys::PublicKeys(
      offline::common::embeddata::MustToByteMap(attest::keys::BuiltInTree(), true), "dev"));
  return *keys;
}

// Quotes by one attestation key and the PCR records they cover.
struct QuoteSet {
  base::Bytes ak_public;
  std::vector<attestation::Quote> quotes;
  std::vector<attestation::PCR> pcrs;
};

struct Bank {
  const char* name;
  Hash hash;
  std::size_t size;
};
constexpr Bank kBanks[] = {{"sha256", Hash::kSHA256, 32}, {"sha1", Hash::kSHA1, 20}, {"sha384", Hash::kSHA384, 48}};
constexpr int kQuotedPcrs[] = {0, 1, 2, 3, 4, 5, 6, 7};
const std::string kNonce = "twenty bytes, fresh!";

// One software TPM with an RSA and an ECC attestation key; PCRs 0 to 7 of every bank hold
// distinct values. The quote sets are made on first use.
class QuotingTpm {
 public:
  static QuotingTpm& Get() {
    static QuotingTpm* tpm = new QuotingTpm();
    return *tpm;
  }
  const std::string& error() const { return error_; }

  // One quote of the SHA-256 bank, or one quote per bank (SHA-256, SHA-1 and SHA-384).
  const QuoteSet& Quotes(KeyKind kind, int banks) {
    auto key = std::make_pair(kind, banks);
    auto it = sets_.find(key);
    if (it != sets_.end()) return it->second;
    QuoteSet set;
    set.ak_public = kind == KeyKind::kRsa ? rsa_.public_area : ecc_.public_area;
    const std::string context = tpm::testing::AttestationKeyContext(*tpm_, kind);
    for (int b = 0; b < banks && error_.empty(); ++b) {
      const Bank& bank = kBanks[b];
      auto quote = tpm::testing::MakeQuote(*tpm_, context, bank.name, kQuotedPcrs, View(kNonce),
                                           base::Sprintf("q_%s_%d", tpm::testing::KeyKindName(kind), b));
      if (!quote) {
        error_ = quote.error().message();
        break;
      }
      set.quotes.push_back({quote->attest, quote->signature});
      const std::string file = base::Sprintf("pcrs_%s.bin", bank.name);
      if (base::Error err = tpm_->Tool({"tpm2_pcrread", tpm::testing::PcrSelection(bank.name, kQuotedPcrs), "-o",
                                        tpm_->Path(file)})) {
        error_ = err.message();
        break;
      }
      const base::Bytes values = tpm_->ReadFile(file).value_or(base::Bytes());
      if (values.size() != bank.size * std::size(kQuotedPcrs)) {
        error_ = "tpm2_pcrread wrote " + std::to_string(values.size()) + " bytes for " + bank.name;
        break;
      }
      for (std::size_t i = 0; i < std::size(kQuotedPcrs); ++i) {
        const auto at = values.begin() + static_cast<std::ptrdiff_t>(i * bank.size);
        set.pcrs.push_back({kQuotedPcrs[i], base::Bytes(at, at + static_cast<std::ptrdiff_t>(bank.size)), bank.hash});
      }
    }
    return sets_.emplace(key, std::move(set)).first->second;
  }

 private:
  QuotingTpm() {
    if (std::string missing = tpm::testing::MissingTools(); !missing.empty()) {
      error_ = missing;
      return;
    }
    auto tpm = tpm::testing::SoftwareTpm::Start();
    if (!tpm) {
      error_ = tpm.error().message();
      return;
    }
    tpm_ = *std::move(tpm);
    for (const Bank& bank : kBanks) {
      for (int pcr : kQuotedPcrs) {
        const std::string value(bank.size * 2, "0123456789abcdef"[pcr + 1]);
        if (base::Error err = tpm_->Tool({"tpm2_pcrextend", base::Sprintf("%d:%s=%s", pcr, bank.name, value)})) {
          error_ = err.message();
          return;
        }
      }
    }
    auto rsa = tpm::testing::CreateAttestationKey(*tpm_, KeyKind::kRsa);
    auto ecc = rsa ? tpm::testing::CreateAttestationKey(*tpm_, KeyKind::kEcc) : rsa;
    if (!rsa || !ecc) {
      error_ = (!rsa ? rsa : ecc).error().message();
      return;
    }
    rsa_ = *std::move(rsa);
    ecc_ = *std::move(ecc);
  }

  std::string error_;
  std::unique_ptr<tpm::testing::SoftwareTpm> tpm_;
  tpm::testing::AttestationKey rsa_, ecc_;
  std::map<std::pair<KeyKind, int>, QuoteSet> sets_;
};

// Quote verification as the state check does it: the AK's public area read, then every quote
// checked against the nonce and the records.
void BM_QuoteVerification(benchmark::State& state, KeyKind kind, int banks) {
  BufferProductLog();
  QuotingTpm& tpm = QuotingTpm::Get();
  const QuoteSet& set = tpm.error().empty() ? tpm.Quotes(kind, banks) : QuoteSet();
  if (!tpm.error().empty()) {
    state.SkipWithError(tpm.error().c_str());
    return;
  }
  std::vector<attestation::PCR> pcrs = set.pcrs;
  for (auto _ : state) {
    for (attestation::PCR& pcr : pcrs) pcr.quote_verified = false;
    auto ak = attestation::ParseAKPublic(set.ak_public);
    if (!ak) {
      state.SkipWithError(ak.error().message().c_str());
      return;
    }
    if (base::Error err = ak->VerifyAll(set.quotes, pcrs, View(kNonce))) {
      state.SkipWithError(err.message().c_str());
      return;
    }
  }
  state.counters["quotes"] = static_cast<double>(set.quotes.size());
}
BENCHMARK_CAPTURE(BM_QuoteVerification, rsa_one_quote, KeyKind::kRsa, 1);
BENCHMARK_CAPTURE(BM_QuoteVerification, rsa_three_banks, KeyKind::kRsa, 3);
BENCHMARK_CAPTURE(BM_QuoteVerification, ecc_one_quote, KeyKind::kEcc, 1);
BENCHMARK_CAPTURE(BM_QuoteVerification, ecc_three_banks, KeyKind::kEcc, 3);

// The test appliance in-process, and one validation's worth of its answers.
class ServedState {
 public:
  // The appliance booting its own log ("") or serving and replaying a fixture log.
  static ServedState& Get(const std::string& event_log) {
    static auto* states = new std::map<std::string, std::unique_ptr<ServedState>>();
    auto& slot = (*states)[event_log];
    if (!slot) slot.reset(new ServedState(event_log));
    return *slot;
  }
  const std::string& error() const { return error_; }
  const pb::AttestationDataResponse& attestation() const { return attestation_; }
  const pb::StateInformationResponse& state() const { return state_; }
  const std::string& nonce() const { return nonce_; }

 private:
  explicit ServedState(const std::string& event_log) {
    if (std::string missing = tpm::testing::MissingTools(); !missing.empty()) {
      error_ = missing;
      return;
    }
    auto app = appliance::Appliance::Create({.scenario = appliance::Scenario::kGenuine,
                                             .record_dir = "",
                                             .event_log = event_log,
                                             .signing_key_path = appliance::DefaultSigningKeyPath(),
                                             .cmek_key_path = "projects/p/locations/l/keyRings/r/cryptoKeys/k",
                                             .dek_path = "bucket/prefix"});
    if (!app) {
      error_ = app.error().message();
      return;
    }
    app_ = *std::move(app);
    const base::ContextPtr ctx = base::Background();
    auto attestation = app_->AttestationData(ctx, {});
    auto request = attest::verifier::GenerateNonce();
    if (!attestation || !request) {
      error_ = !attestation ? attestation.error().message() : request.error().message();
      return;
    }
    attestation_ = *std::move(attestation);
    nonce_ = request->nonce();
    auto state = app_->StateInformation(ctx, *request);
    if (!state) {
      error_ = state.error().message();
      return;
    }
    state_ = *std::move(state);
  }

  std::string error_;
  std::unique_ptr<appliance::Appliance> app_;
  pb::AttestationDataResponse attestation_;
  pb::StateInformationResponse state_;
  std::string nonce_;
};

// The challenge for the appliance's TPM: the AK vetted against its creation evidence, a fresh
// secret wrapped to the endorsement key.
void BM_CredentialChallenge(benchmark::State& state) {
  BufferProductLog();
  ServedState& served = ServedState::Get("");
  if (!served.error().empty()) {
    state.SkipWithError(served.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto challenge = attest::verifier::GenerateChallenge(&served.attestation());
    if (!challenge) {
      state.SkipWithError(challenge.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(challenge->secret.data());
  }
}
BENCHMARK(BM_CredentialChallenge);

// The RSA-PSS check of the signed reference measurements against the development keys.
void BM_MeasurementDocumentPss(benchmark::State& state) {
  BufferProductLog();
  ServedState& served = ServedState::Get("");
  if (!served.error().empty()) {
    state.SkipWithError(served.error().c_str());
    return;
  }
  const pb::StateInformationResponse& answer = served.state();
  for (auto _ : state) {
    if (base::Error err =
            attest::kms::VerifyPSSSignature(View(answer.tpm_signature()), View(answer.tpm_measurements()), DevKeys())) {
      state.SkipWithError(err.message().c_str());
      return;
    }
  }
  state.counters["document_bytes"] = static_cast<double>(answer.tpm_measurements().size());
}
BENCHMARK(BM_MeasurementDocumentPss);

// The state check as the tool runs it: quotes, event-log replay and Secure Boot state, the
// signatures on the reference measurements, and the measurements against them.
void BM_StateCheck(benchmark::State& state, const std::string& event_log) {
  BufferProductLog();
  ServedState& served = ServedState::Get(event_log);
  if (!served.error().empty()) {
    state.SkipWithError(served.error().c_str());
    return;
  }
  static const attest::client::StateCheckOps ops = attest::client::MakeStateCheckOps(attest::kms::VerifyPSSSignature);
  for (auto _ : state) {
    if (base::Error err = attest::client::ValidateStateInfo(ops, &served.state(), &served.attestation(),
                                                            View(served.nonce()), /*server_on_ubuntu20=*/true,
                                                            /*skip_pcr0=*/false, DevKeys(), /*skip_pcr4=*/false)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
  }
  state.counters["event_log_bytes"] = static_cast<double>(served.state().event_log().size());
}
BENCHMARK_CAPTURE(BM_StateCheck, own_boot_log, std::string());
BENCHMARK_CAPTURE(BM_StateCheck, largest_fixture_log,
                  std::string(HALVANE_EVENTLOGS_DIR "/event-moklisttrusted.bin"));

}  // namespace
