/*
 * Runs the appliance's state through a chain in which the first failure ends the check. The quote
 * check yields the platform parameters, the boot check derives the Secure Boot state from them,
 * and the signatures on the reference measurements are checked before those references are
 * compared with the measured PCR values. Failures of the first two steps are returned unchanged,
 * while signature failures get the blockable error added here.
 */
#include "offline/external/attest/client/state_check.h"

#include "base/format.h"
#include "offline/common/attestutils/attestutils.h"
#include "offline/common/log/log.h"
#include "offline/external/attest/client/measurement_check.h"
#include "offline/external/attest/verifier/state_info.h"

namespace offline::external::attest::client {
namespace {

// Wrapped with %w by the callers, so base::Is still finds the state-validation error behind the
// added text.
base::Error Blockable() { return base::Error(common::attestutils::kErrStateValidation); }

base::ByteView View(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

}  // namespace

StateCheckOps MakeStateCheckOps(
    std::function<base::Error(base::ByteView, base::ByteView, const keys::KeyList&)> verify_pss_signature) {
  return {verifier::ValidateStateInfo, verifier::ValidateBootState, std::move(verify_pss_signature)};
}

base::Error ValidateStateInfo(const StateCheckOps& ops, const proto::pb::StateInformationResponse* state,
                              const proto::pb::AttestationDataResponse* attestation, base::ByteView nonce,
                              bool server_on_ubuntu20, bool skip_pcr0, const keys::KeyList& keys, bool skip_pcr4) {
  common::log::Info("Validating state of the appliance");
  if (attestation == nullptr) return base::Errorf("attestation data is nil");
  // Presence is asked for explicitly because a protobuf getter returns a default message, not
  // null, for an unset field; without this an absent message would be reported as an empty key.
  if (!attestation->has_activation_parameters()) return base::Errorf("attestation.GetActivationParameters() is nil");
  const std::string& ak_public = attestation->activation_parameters().ak_public();
  if (ak_public.empty()) return base::Errorf("attestation.GetActivationParameters().GetAkPublic is nil");
  if (attestation->ek_public().empty()) return base::Errorf("attestation.GetEkPublic() returned an empty list");

  // The verifier's error is passed on as it is, since it already carries its own choice of
  // blockable or not.
  auto platform = ops.validate_state_info(state, View(ak_public), nonce);
  if (!platform) return platform.error();
  auto secureboot = ops.validate_boot_state(*platform, server_on_ubuntu20);
  if (!secureboot) return secureboot.error();

  if (base::Error err = ops.verify_pss_signature(View(state->tpm_signature()), View(state->tpm_measurements()), keys)) {
    return base::Errorf("validating signature on TPM measurements: %v, %w", err, Blockable());
  }
  // An empty reference counts as not sent, and its signature is then ignored. The PCR 0 reference
  // below follows the same rule.
  if (!state->pcr4_measurement().empty()) {
    if (base::Error err =
            ops.verify_pss_signature(View(state->pcr4_signature()), View(state->pcr4_measurement()), keys)) {
      return base::Errorf("validating signature on PCR4 measurements: %v, %w", err, Blockable());
    }
  }
  if (!state->pcr0_measurement().empty()) {
    if (base::Error err =
            ops.verify_pss_signature(View(state->pcr0_signature()), View(state->pcr0_measurement()), keys)) {
      return base::Errorf("validating signature on PCR0 measurements: %v, %w", err, Blockable());
    }
  }

  // Built only after the signatures have passed, from the same fields that were verified, so no
  // unsigned reference reaches the comparison.
  const ReferenceMeasurements refs{state->tpm_measurements(), state->pcr0_measurement(), state->pcr4_measurement()};
  if (base::Error err = verifyTPMMeasurements(refs, platform->PCRs, View(attestation->ek_public()), &*secureboot,
                                              MakeMeasurementFlags(skip_pcr0, skip_pcr4, refs))) {
    return base::Errorf("verifying TPM measurements: %w", err);
  }
  return {};
}

}  // namespace offline::external::attest::client
