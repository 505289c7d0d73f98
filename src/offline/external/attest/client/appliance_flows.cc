#include "offline/external/attest/client/appliance_flows.h"

#include <utility>

#include "offline/external/attest/client/report.h"

namespace offline::external::attest::client {
namespace {

namespace pb = proto::pb;

void SendReportTo(const RunEnv& env, pb::AttestationResult result) {
  SendReport(env.ctx, env.client, env.logs, result, env.flush, env.console, env.options.v->Load());
}

class ApplianceFlows final : public Flows {
 public:
  ApplianceFlows(ValidationChecks checks, CloudFactories cloud) : checks_(std::move(checks)) {
    activation_.cloud = std::move(cloud);
    activation_.verify_appliance = [this](const RunEnv& env) { return VerifyAppliance(env, checks_); };
    activation_.send_report = SendReportTo;
    activation_.print_server_logs = [](const RunEnv& env) {
      FetchAndPrintServerLogs(env.ctx, env.client, env.console, env.options.v->Load());
    };
  }
  ApplianceFlows(const ApplianceFlows&) = delete;  // the activation steps point at this object
  ApplianceFlows& operator=(const ApplianceFlows&) = delete;

  void AnnounceValidation(const RunEnv& env) override { env.console.Print(WaitAttestation(FetchSessionID(env))); }
  FlowOutcome Validate(const RunEnv& env) override { return RunValidation(env, checks_); }
  FlowOutcome Activate(const RunEnv& env) override { return RunActivation(env, activation_); }
  void SendReport(const RunEnv& env, pb::AttestationResult result) override { SendReportTo(env, result); }

 private:
  const ValidationChecks checks_;
  ActivationDeps activation_;
};

}  // namespace

std::unique_ptr<Flows> NewFlows(ValidationChecks checks, CloudFactories cloud) {
  return std::make_unique<ApplianceFlows>(std::move(checks), std::move(cloud));
}

}  // namespace offline::external::attest::client
