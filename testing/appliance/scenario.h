// The ways the test appliance can behave: genuine, or one particular fault that the tool must
// refuse. Constants and pure functions; any thread.
#pragma once

#include <string_view>

#include "base/result.h"

namespace appliance {

enum class Scenario {
  kGenuine,
  kTamperedEventLog,   // the log claims another boot loader than the one measured
  kTruncatedEventLog,  // the log ends after its Spec ID record; the TPM holds the whole boot
  kStaleNonce,         // the quotes carry a nonce drawn before the tool asked
  kOtherTpm,           // the signed measurements name another TPM's endorsement key
  kTamperedArtefact,   // the main program no longer matches its signature
  kReorderedPcrs,      // PCR 16 holds the expected PCR 4 value and is sent in PCR 4's place
  kDuplicatePcr7,      // a second PCR 7 record with the expected value before the real one
  kSelfVerificationRefusedOnce,  // the first full self-verification says not verified
  kFailingPasscodes,   // FetchPasscodes fails
  kFailingSessionId,   // FetchSessionID fails
  kFailingReport,      // SaveReport fails (after recording the report)
  kStopsAtStateInformation,  // the appliance stops itself (SIGSTOP) on StateInformation, as a frozen one
};

// "genuine", "tampered-event-log", ..., "stops-at-state-information".
std::string_view ScenarioName(Scenario s);

// The scenario of that name, or an error listing the names.
base::Result<Scenario> ParseScenario(std::string_view name);

}  // namespace appliance
