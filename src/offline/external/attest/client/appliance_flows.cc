/*
 * Puts validation and activation behind the one Flows interface. The same checks serve both a
 * validation run and the verification that precedes activation, while the cloud factories serve
 * activation alone. The object keeps only these checks and steps; the environment comes with each
 * call.
 */
#include "offline/external/attest/client/appliance_flows.h"

#include <utility>

#include "offline/external/attest/client/report.h"

namespace offline::external::attest::client {
namespace {

namespace pb = proto::pb;

class ApplianceFlows final : public Flows {
 public:
  ApplianceFlows(ValidationChecks checks, CloudFactories cloud) : checks_(std::move(checks)) {
    activation_.cloud = std::move(cloud);
    // Reads checks_ through this when activation runs, so activation cannot verify by other checks
    // than Validate() uses.
    activation_.verify_appliance = [this](const RunEnv& env) { return VerifyAppliance(env, checks_); };
    activation_.send_report = [](const RunEnv& env, pb::AttestationResult result) {
      client::SendReport(env, result);
    };
    activation_.print_server_logs = [](const RunEnv& env) { FetchAndPrintServerLogs(env); };
  }
  ApplianceFlows(const ApplianceFlows&) = delete;  // the activation steps point at this object
  ApplianceFlows& operator=(const ApplianceFlows&) = delete;

  void AnnounceValidation(const RunEnv& env) override { env.console.Print(WaitAttestation(FetchSessionID(env))); }
  FlowOutcome Validate(const RunEnv& env) override { return RunValidation(env, checks_); }
  FlowOutcome Activate(const RunEnv& env) override { return RunActivation(env, activation_); }
  // The qualifier is needed: inside the class a plain SendReport finds this member, which would
  // call itself without end.
  void SendReport(const RunEnv& env, pb::AttestationResult result) override { client::SendReport(env, result); }

 private:
  const ValidationChecks checks_;
  ActivationDeps activation_;
};

}  // namespace

std::unique_ptr<Flows> NewFlows(ValidationChecks checks, CloudFactories cloud) {
  return std::make_unique<ApplianceFlows>(std::move(checks), std::move(cloud));
}

}  // namespace offline::external::attest::client
