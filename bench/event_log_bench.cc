// Parses and replays the largest real event log of the fixtures against the PCR values
// tpm2_eventlog computes for it; the whole event-log check of the state check: parse, replay and
// the Secure Boot state; and the reading of that state's certificates, checked as the Secure Boot
// state keeps them beside their whole decode.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "attestation/event_log.h"
#include "attestation/replay.h"
#include "attestation/secureboot.h"
#include "attestation/testing/eventlog_pcrs.h"
#include "crypto/x509.h"

namespace {

const std::string kLog = "event-moklisttrusted";

enum class Steps { kParseAndReplay, kWithSecureBoot };

void Run(benchmark::State& state, Steps steps) {
  const std::string log_path = HALVANE_EVENTLOGS_DIR "/" + kLog + ".bin";
  const std::string pcrs_path = std::string(HALVANE_SOURCE_DIR) + "/src/attestation/testdata/" + kLog + ".pcrs";
  const std::string bytes = attestation::testing::ReadFile(log_path);
  const std::vector<attestation::PCR> pcrs =
      attestation::testing::ParseEventlogPCRs(attestation::testing::ReadFile(pcrs_path), attestation::Hash::kSHA256);
  if (bytes.empty() || pcrs.empty()) {
    state.SkipWithError(("missing fixture " + (bytes.empty() ? log_path : pcrs_path)).c_str());
    return;
  }
  for (auto _ : state) {
    auto log = attestation::ParseEventLog(base::AsBytes(bytes));
    if (!log) {
      state.SkipWithError(log.error().message().c_str());
      return;
    }
    auto events = attestation::Verify(*log, pcrs);
    if (!events) {
      state.SkipWithError(events.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(events->data());
    if (steps == Steps::kWithSecureBoot) {
      auto secure_boot = attestation::ParseSecurebootState(*events);
      if (!secure_boot) {
        state.SkipWithError(secure_boot.error().message().c_str());
        return;
      }
      benchmark::DoNotOptimize(secure_boot->Enabled);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ParseAndReplayLargestFixture(benchmark::State& state) { Run(state, Steps::kParseAndReplay); }
BENCHMARK(BM_ParseAndReplayLargestFixture);

// The target of the event-log check: at most 150 us.
void BM_ParseReplayAndSecureBootLargestFixture(benchmark::State& state) { Run(state, Steps::kWithSecureBoot); }
BENCHMARK(BM_ParseReplayAndSecureBootLargestFixture);

// The DER bytes of every certificate in the Secure Boot state of the largest fixture.
std::vector<base::Bytes> SecureBootCertificates() {
  const std::string bytes = attestation::testing::ReadFile(HALVANE_EVENTLOGS_DIR "/" + kLog + ".bin");
  const std::string pcrs_path = std::string(HALVANE_SOURCE_DIR) + "/src/attestation/testdata/" + kLog + ".pcrs";
  const std::vector<attestation::PCR> pcrs =
      attestation::testing::ParseEventlogPCRs(attestation::testing::ReadFile(pcrs_path), attestation::Hash::kSHA256);
  auto log = attestation::ParseEventLog(base::AsBytes(bytes));
  if (!log) return {};
  auto events = attestation::Verify(*log, pcrs);
  if (!events) return {};
  auto state = attestation::ParseSecurebootState(*events);
  if (!state) return {};
  std::vector<base::Bytes> out;
  for (const auto* certs : {&state->PlatformKeys, &state->ExchangeKeys, &state->PermittedKeys, &state->ForbiddenKeys,
                            &state->PreSeparatorAuthority, &state->PostSeparatorAuthority}) {
    for (const crypto::Certificate& cert : *certs) out.push_back(cert.Der());
  }
  return out;
}

enum class Read { kChecked, kDecoded };

void ReadCertificates(benchmark::State& state, Read read) {
  const std::vector<base::Bytes> certs = SecureBootCertificates();
  if (certs.empty()) {
    state.SkipWithError(("no certificates in the Secure Boot state of " + kLog).c_str());
    return;
  }
  for (auto _ : state) {
    for (const base::Bytes& der : certs) {
      auto cert = read == Read::kChecked ? crypto::Certificate::FromDer(der) : crypto::Certificate::ParseDer(der);
      if (!cert) {
        state.SkipWithError(cert.error().message().c_str());
        return;
      }
      benchmark::DoNotOptimize(cert->Der().data());
    }
  }
  state.counters["certificates"] = static_cast<double>(certs.size());
}

// The certificates as the Secure Boot state reads them (checked, decoded when a field is read),
// and decoded whole as before.
void BM_SecureBootCertificatesChecked(benchmark::State& state) { ReadCertificates(state, Read::kChecked); }
BENCHMARK(BM_SecureBootCertificatesChecked);
void BM_SecureBootCertificatesDecoded(benchmark::State& state) { ReadCertificates(state, Read::kDecoded); }
BENCHMARK(BM_SecureBootCertificatesDecoded);

}  // namespace
