#include "offline/external/attest/client/run.h"

#include <grpcpp/grpcpp.h>

#include <utility>

#include "base/flag/flag.h"
#include "offline/common/log/log.h"
#include "offline/common/version/version.h"
#include "offline/external/attest/client/connect.h"
#include "offline/external/attest/client/texts.h"
#include "offline/external/attest/proto/client.h"
#include "offline/external/attest/proto/service.h"

namespace offline::external::attest::client {
namespace {

namespace log = common::log;
namespace pb = proto::pb;

constexpr std::string_view kNotFoundText =
    "Ferrovault Attestation Application didn't find the appliance.\n\nVerify that the workstation is "
    "connected to the management port on the appliance, and then run 'ping 169.254.20.1' to verify the "
    "appliance is reachable on the network. If the device is reachable, re-run this application.";

// Runs `f` when the scope ends.
template <class F>
class Deferred {
 public:
  explicit Deferred(F f) : f_(std::move(f)) {}
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  ~Deferred() { f_(); }

 private:
  F f_;
};

void LogStart() {
  log::Info("Attestation client version", {{"version", common::version::String()}});
  base::flag::Visit([](const base::flag::Flag& flag) {
    const std::string value = flag.value->String();
    log::Info(base::Sprintf("Flag %q", flag.name), {{"value", value}, {"default", flag.def_value}});
  });
}

int RunFlow(const RunEnv& env, Flows& flows) {
  if (env.options.activation->Load()) {
    env.console.Block("Activating Ferrovault. This takes a few minutes to finish...");
    FlowOutcome out = flows.Activate(env);
    if (!out.report_sent) flows.SendReport(env, pb::ATTESTATION_RESULT_UNKNOWN);
    return out.status;
  }
  flows.AnnounceValidation(env);
  FlowOutcome out = flows.Validate(env);
  if (!out.report_sent) {
    flows.SendReport(env, out.status == 0 ? pb::ATTESTATION_RESULT_SUCCESS : pb::ATTESTATION_RESULT_FAILURE);
  }
  return out.status;
}

}  // namespace

int Run(const Options& options, Console& console, Flows& flows, const RunSettings& settings,
        std::shared_ptr<const base::Clock> clock) {
  log::MemoryBuffer logs;
  log::BufferedWriter writer(logs);
  auto flush = log::SetSinkToBuffer(writer);
  if (!flush) {
    console.Line(base::Sprintf("Unable to initialize buffer to hold logs: %v", flush.error()));
    return 1;
  }
  // The buffer dies with this call; later lines go back to standard output.
  Deferred restore_sink([] { log::SetSinkToStdout(); });
  LogStart();

  console.Block("Connecting to the Ferrovault...");
  // The connect's time starts once its line is written: a terminal that holds output (Ctrl-S, a
  // selection in a console window, a slow remote terminal) holds that write, and what it waits
  // there is not the connect's.
  auto [connect_ctx, cancel_connect] = base::WithTimeout(base::Background(clock), settings.connect_timeout);
  Deferred end_connect(cancel_connect);
  auto channel = ClientConn(connect_ctx, Target(options.ip->Load()));
  if (!channel) {
    console.Block(kNotFoundText);
    if (options.v->Load()) console.Line(base::Sprintf("ERROR: Failed to connect to appliance: %v", channel.error()));
    console.Block(kAssistanceText);
    return 1;
  }
  Deferred close_channel([&channel] { channel->reset(); });
  std::unique_ptr<proto::RemoteAttestationClient> client =
      proto::NewRemoteAttestationClient(*channel, std::string(proto::kFullServiceName));
  Deferred log_exit([] { log::Info("Exited application"); });
  // The rest of the run's time counts from the connect's end, whatever the console waits for
  // after it: a text held by the terminal, the answer to a question.
  auto [ctx, cancel] = base::WithTimeout(base::Background(clock), settings.flow_timeout);
  Deferred end_flow(cancel);
  const RunEnv env{.ctx = ctx, .client = *client, .logs = logs, .flush = *flush, .console = console,
                   .options = options};
  return RunFlow(env, flows);
}

}  // namespace offline::external::attest::client
