// The check of the appliance's state after credential activation: its quotes and PCR values
// against the attestation key and the run's nonce, its event log and Secure Boot state, the
// signatures on its reference measurements, and the tool's own measurements against those.
//
// Called once per run by the validation flow on the tool's one thread.
#pragma once

#include <functional>

#include "attestation/quote.h"
#include "attestation/secureboot.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "offline/external/attest/keys/keys.h"
#include "offline/external/attest/proto/messages.h"

namespace offline::external::attest::client {

// The operations the check relies on; tests put fakes in their place.
struct StateCheckOps {
  // The verified quotes and PCR records of the response (verifier::ValidateStateInfo).
  std::function<base::Result<attestation::PlatformParameters>(const proto::pb::StateInformationResponse*,
                                                              base::ByteView ak_public, base::ByteView nonce)>
      validate_state_info;
  // The Secure Boot state from the replayed event log (verifier::ValidateBootState).
  std::function<base::Result<attestation::SecurebootState>(const attestation::PlatformParameters&, bool replay)>
      validate_boot_state;
  // Checks an RSA-PSS `signature` over `data` against the keys in order.
  std::function<base::Error(base::ByteView signature, base::ByteView data, const keys::KeyList& keys)>
      verify_pss_signature;
};

// The verifier's operations and `verify_pss_signature`.
StateCheckOps MakeStateCheckOps(
    std::function<base::Error(base::ByteView, base::ByteView, const keys::KeyList&)> verify_pss_signature);

// Accepts the appliance's state or says why not. `attestation` must be the response whose
// attestation key passed credential activation in this run, and `nonce` the one sent in the
// state-information request. Refusals of the state itself wrap the blockable state-validation
// error; faults of form (missing fields, unreadable documents) do not.
base::Error ValidateStateInfo(const StateCheckOps& ops, const proto::pb::StateInformationResponse* state,
                              const proto::pb::AttestationDataResponse* attestation, base::ByteView nonce,
                              bool server_on_ubuntu20, bool skip_pcr0, const keys::KeyList& keys, bool skip_pcr4);

}  // namespace offline::external::attest::client
