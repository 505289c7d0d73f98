// The validation flow: passcodes, the TPM challenge, the nonce-bound state check, the signed
// artefacts and the appliance's self-verification, with its console dialogue and log lines.
// Also the session-id fetch and the waiting text that precede it.
//
// Called from the tool's one thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "offline/external/attest/client/flows.h"
#include "offline/external/attest/keys/keys.h"
#include "offline/external/attest/proto/messages.h"
#include "offline/external/attest/verifier/verifier.h"

namespace offline::external::attest::client {

// The checks that validation calls and other packages provide; tests put their own in place.
struct ValidationChecks {
  std::function<base::Result<verifier::Challenge>(const proto::pb::AttestationDataResponse&)> generate_challenge;
  std::function<base::Result<proto::pb::StateInformationRequest>()> generate_nonce;
  // (deadline, state, attestation data, nonce, server_on_ubuntu20, skip_pcr0, keys, skip_pcr4)
  std::function<base::Error(const base::ContextPtr&, const proto::pb::StateInformationResponse&,
                            const proto::pb::AttestationDataResponse&, base::ByteView, bool, bool,
                            const keys::KeyList&, bool)>
      validate_state;
  // The candidate keys of the signature checks, asked afresh for each check.
  std::function<keys::KeyList()> public_keys;
};

// The session id the appliance gives this run, or "" after a warning when the call fails.
std::string FetchSessionID(const RunEnv& env);

// The text printed before validation starts, naming the session when there is one.
std::string WaitAttestation(std::string_view session_id);

// Nothing when the appliance says it is verified; otherwise "appliance was not verified by the
// server", or "verify appliance response is nil" for no response.
base::Error VerifyApplianceInfo(const proto::pb::VerifyApplianceResponse* resp);

// The checks through the signed artefacts (challenge, nonce-bound state check, artefacts) in
// their fixed order; the first failure ends it with a flat error text. Activation runs these
// before any key leaves the workstation.
base::Error VerifyAppliance(const RunEnv& env, const ValidationChecks& checks);

// VerifyAppliance, then the appliance's self-verification (with its question when needed).
base::Error ValidateFV(const RunEnv& env, const ValidationChecks& checks);

// The whole flow with its console texts; sends the report itself only in verbose failure.
FlowOutcome RunValidation(const RunEnv& env, const ValidationChecks& checks);

}  // namespace offline::external::attest::client
