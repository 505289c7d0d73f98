/*
 * Stands in for the validation and activation flows where neither can run: each logs an error,
 * prints its failed status and the assistance text, and returns a failure without contacting the
 * appliance. Sending a report only logs a warning.
 */
#include "offline/external/attest/client/flows.h"

#include "offline/external/attest/client/texts.h"

namespace offline::external::attest::client {
namespace {

namespace log = common::log;

class PendingFlows final : public Flows {
 public:
  void AnnounceValidation(const RunEnv&) override {}
  FlowOutcome Validate(const RunEnv& env) override {
    return Unavailable(env, "validation", "Ferrovault Attestation Status: Failed");
  }
  FlowOutcome Activate(const RunEnv& env) override {
    return Unavailable(env, "activation", "Ferrovault Activation Status: Failed");
  }
  void SendReport(const RunEnv&, proto::pb::AttestationResult) override {
    log::Warn("Report not sent: this build cannot send reports");
  }

 private:
  // The cause always goes to the log, but reaches the console only when the `v` option is set,
  // between the status and the assistance text.
  static FlowOutcome Unavailable(const RunEnv& env, std::string_view flow, std::string_view status_text) {
    base::Error err = base::Errorf("the %s flow is not part of this build", flow);
    log::Error("Flow unavailable", {{"error", err}});
    env.console.Block(status_text);
    if (env.options.v->Load()) env.console.Printf("ERROR: Flow unavailable: %v\n", err);
    env.console.Block(kAssistanceText);
    return {.status = 1, .report_sent = false};
  }
};

}  // namespace

Flows& UnavailableFlows() {
  // Allocated once and not deleted, so the reference stays valid until the process ends.
  static auto* const flows = new PendingFlows();
  return *flows;
}

}  // namespace offline::external::attest::client
