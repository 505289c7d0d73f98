// Parses and replays the largest real event log of the fixtures against the PCR values
// tpm2_eventlog computes for it; and the whole event-log check of the state check: parse,
// replay and the Secure Boot state.
#include <benchmark/benchmark.h>

#include <string>

#include "attestation/event_log.h"
#include "attestation/replay.h"
#include "attestation/secureboot.h"
#include "attestation/testing/eventlog_pcrs.h"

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

}  // namespace
