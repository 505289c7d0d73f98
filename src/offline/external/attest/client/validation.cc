/*
 * Decides whether a connected appliance passes attestation and shows its passcode only if it does.
 * RunValidation fetches the passcodes, then ValidateFV runs the remote checks of VerifyAppliance
 * followed by SelfVerification. The steps share the RunEnv's context, client, console and options,
 * so one deadline covers the whole flow. An empty error means success; the first real one travels
 * up to RunValidation, which logs it and hands it to the common failure steps.
 */
#include "offline/external/attest/client/validation.h"

#include <sstream>
#include <utility>

#include "base/bytes.h"
#include "base/format.h"
#include "crypto/hmac.h"
#include "offline/common/log/log.h"
#include "offline/common/printable/printable.h"
#include "offline/external/attest/client/report.h"
#include "offline/external/attest/client/signature.h"

namespace offline::external::attest::client {
namespace {

namespace log = common::log;
namespace pb = proto::pb;

constexpr std::string_view kFailedText = "Ferrovault Attestation Status: Failed";

// Equal length, then equal bytes compared in constant time.
bool SameSecret(std::string_view got, const base::Bytes& want) {
  // A 31-byte answer to a 32-byte secret is refused on its length alone. For equal lengths, the
  // time taken does not tell how many leading bytes matched.
  return got.size() == want.size() && crypto::ConstantTimeEqual(base::AsBytes(got), want);
}

// Asks whether the appliance is suspended and reads the whole answer line; only its first
// word counts, so the rest of the line cannot answer a later prompt.
bool ConfirmSuspended(Console& console) {
  console.Print("Is the appliance suspended? (y/n)\n");
  std::string line;
  console.ReadLine(line);
  std::istringstream words(line);
  std::string word;
  // Extraction stops at white space, so "y trailing words" gives "y" and "Yes\r" gives "Yes". An
  // empty line or end of input leaves the word empty, which counts as no, as does "YES".
  words >> word;
  return word == "yes" || word == "y" || word == "Yes" || word == "Y";
}

// Asks the appliance up to twice. A failed call and a "not verified" answer both lead from the
// first attempt to the second, which leaves out the TPM check. Passing only the second is not
// enough: the option skip_tpm or the user's yes must account for the TPM failure.
base::Error SelfVerification(const RunEnv& env) {
  pb::VerifyApplianceRequest req;
  req.set_skip_tpm_check(false);
  if (auto first = env.client.VerifyAppliance(env.ctx, req); first && !VerifyApplianceInfo(&*first)) return {};
  req.set_skip_tpm_check(true);
  auto second = env.client.VerifyAppliance(env.ctx, req);
  if (!second) return base::Errorf("verify appliance rpc failed: %v", second.error());
  if (base::Error err = VerifyApplianceInfo(&*second)) {
    return base::Errorf("verify appliance response indicates that the appliance was not verified, error= %v", err);
  }
  // With skip_tpm set, the || ends before ConfirmSuspended, so no question is printed and no input
  // is read.
  if (env.options.skip_tpm->Load() || ConfirmSuspended(env.console)) return {};
  return base::Error("appliance was not verified: its TPM check failed and it was not confirmed as suspended");
}

// The failure steps over the real appliance.
const FailureSteps& Steps() {
  static const FailureSteps steps{
      .send_report = [](const RunEnv& e, pb::AttestationResult result) { SendReport(e, result); },
      .print_server_logs = [](const RunEnv& e) { FetchAndPrintServerLogs(e); },
  };
  return steps;
}

FlowOutcome Fail(const RunEnv& env, const std::string& error_line) {
  return FailureTail(env, kFailedText, error_line, Steps());
}

// The verdict and the passcode, each written or the first failure to write.
base::Error ShowSuccess(Console& console, std::string_view passcode) {
  if (base::Error err = console.Write("\nFerrovault Attestation Status: Succeeded\n")) return err;
  if (base::Error err = console.Write(base::Sprintf("\nFerrovault Attestation Passcode: %s\n", common::printable::Printable(passcode)))) {
    return err;
  }
  return console.Write("\nUse this passcode in the form provided by the Ferrovault team for next steps.\n");
}

}  // namespace

std::string FetchSessionID(const RunEnv& env) {
  auto resp = env.client.FetchSessionID(env.ctx, pb::FetchSessionIDRequest());
  if (!resp) {
    log::Warn("Fetching session ID failed", {{"error", resp.error()}});
    if (env.options.v->Load()) {
      env.console.Line(base::Sprintf("WARNING: Fetching session ID failed: %v", resp.error()));
    }
    return "";
  }
  return resp->session_id();
}

std::string WaitAttestation(std::string_view session_id) {
  if (session_id.empty()) {
    return base::Sprintf("\n%s\n", "Attestating Ferrovault. This takes a few minutes to finish...");
  }
  return base::Sprintf("\nAttestating Ferrovault (session ID: %s). This takes a few minutes to finish...\n",
                       common::printable::Printable(session_id));
}

base::Error VerifyApplianceInfo(const pb::VerifyApplianceResponse* resp) {
  log::Info("Received appliance verification info", {{"verified", resp != nullptr && resp->is_verified()}});
  if (resp == nullptr) return base::Error("verify appliance response is nil");
  if (!resp->is_verified()) return base::Error("appliance was not verified by the server");
  return {};
}

base::Error VerifyAppliance(const RunEnv& env, const ValidationChecks& checks) {
  auto data = env.client.AttestationData(env.ctx, pb::AttestationDataRequest());
  if (!data) return base::Errorf("attestation data rpc failed: %v", data.error());
  auto challenge = checks.generate_challenge(*data);
  if (!challenge) return base::Errorf("failed to generate challenge: %v", challenge.error());
  auto decrypted = env.client.DecryptChallenge(env.ctx, challenge->request);
  if (!decrypted) return base::Errorf("decrypt challenge rpc failed: %v", decrypted.error());
  if (!SameSecret(decrypted->secret(), challenge->secret)) return base::Error("received decrypted secret is incorrect");

  auto nonce = checks.generate_nonce();
  if (!nonce) return base::Errorf("generating nonce: %v", nonce.error());
  // The nonce sent here is the one validate_state receives below, which lets that check tie the
  // state to this request.
  auto state = env.client.StateInformation(env.ctx, *nonce);
  if (!state) return base::Errorf("state information rpc failed: %v", state.error());
  const Options& o = env.options;
  // The order of the flags matters: server_on_ubuntu20 and skip_pcr0 stand before the keys and
  // skip_pcr4 after them. All are bool, so a swap would still compile.
  if (base::Error err = checks.validate_state(env.ctx, *state, *data, base::AsBytes(nonce->nonce()),
                                              o.server_on_ubuntu20->Load(), o.skip_pcr0->Load(),
                                              checks.public_keys(), o.skip_pcr4->Load())) {
    return base::Errorf("validating state: %v", err);
  }

  auto signatures = env.client.SignatureDataDigests(env.ctx, pb::SignatureDataRequest());
  if (!signatures) return base::Errorf("signature data rpc failed: %v", signatures.error());
  if (base::Error err = VerifySignature(*signatures, checks.public_keys(), o.enumerate_bom->Load(),
                                        o.skip_fv_binary_verification->Load())) {
    return base::Errorf("verifying signature on data received from SignatureData RPC: %v", err);
  }
  return {};
}

base::Error ValidateFV(const RunEnv& env, const ValidationChecks& checks) {
  // The remote checks come first, so an appliance that fails them ends the flow before the user
  // can be asked about suspension.
  if (base::Error err = VerifyAppliance(env, checks)) return err;
  return SelfVerification(env);
}

FlowOutcome RunValidation(const RunEnv& env, const ValidationChecks& checks) {
  // The passcodes are fetched before the checks but only held; the validation passcode reaches the
  // console after ValidateFV has passed.
  auto passcodes = env.client.FetchPasscodes(env.ctx, pb::FetchPasscodesRequest());
  if (!passcodes) {
    log::Error("Fetching passcodes", {{"error", passcodes.error()}});
    return Fail(env, base::Sprintf("ERROR: Fetching passcodes failed: %v", passcodes.error()));
  }
  if (base::Error err = ValidateFV(env, checks)) {
    log::Error("Validating FV failed", {{"error", err}});
    return Fail(env, base::Sprintf("ERROR: Ferrovault validation failed: %v", err));
  }
  // Success is logged only after the texts were written, so a run whose result could not be shown
  // does not claim success in its log.
  if (base::Error err = ShowSuccess(env.console, passcodes->validation_passcode())) {
    return ResultNotShown(env, kFailedText, err, Steps());
  }
  log::Info("Ferrovault attestation succeeded");
  return {.status = 0, .report_sent = false};
}

}  // namespace offline::external::attest::client
