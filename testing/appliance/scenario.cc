#include "testing/appliance/scenario.h"

#include <utility>

#include "base/format.h"

namespace appliance {
namespace {

constexpr std::pair<Scenario, std::string_view> kNames[] = {
    {Scenario::kGenuine, "genuine"},
    {Scenario::kTamperedEventLog, "tampered-event-log"},
    {Scenario::kTruncatedEventLog, "truncated-event-log"},
    {Scenario::kStaleNonce, "stale-nonce"},
    {Scenario::kOtherTpm, "other-tpm"},
    {Scenario::kTamperedArtefact, "tampered-artefact"},
    {Scenario::kReorderedPcrs, "reordered-pcrs"},
    {Scenario::kDuplicatePcr7, "duplicate-pcr7"},
    {Scenario::kSelfVerificationRefusedOnce, "self-verification-refused-once"},
    {Scenario::kFailingPasscodes, "failing-passcodes"},
    {Scenario::kFailingSessionId, "failing-session-id"},
    {Scenario::kFailingReport, "failing-report"},
    {Scenario::kStopsAtStateInformation, "stops-at-state-information"},
};

}  // namespace

std::string_view ScenarioName(Scenario s) {
  for (const auto& [scenario, name] : kNames) {
    if (scenario == s) return name;
  }
  return "";
}

base::Result<Scenario> ParseScenario(std::string_view name) {
  std::string known;
  for (const auto& [scenario, text] : kNames) {
    if (text == name) return scenario;
    known += known.empty() ? "" : ", ";
    known += text;
  }
  return base::Fail(base::Errorf("unknown scenario %q (known: %s)", name, known));
}

}  // namespace appliance
