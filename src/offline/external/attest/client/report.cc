/*
 * Turns the in-memory product log and a verdict into a report for the appliance, shows the
 * appliance's own log lines in verbose mode, and ends failed flows. Trouble with reporting is only
 * warned about and does not alter the run's status. The report_sent field of the returned outcome
 * tells the caller whether a report is still owed, so that the same run does not attempt a second
 * one.
 */
#include "offline/external/attest/client/report.h"

#include <string>

#include "offline/external/attest/client/texts.h"

namespace offline::external::attest::client {
namespace {

namespace log = common::log;
namespace pb = proto::pb;

}  // namespace

base::Result<pb::SaveReportRequest> GenerateReport(const log::MemoryBuffer& logs, pb::AttestationResult result,
                                                   const log::FlushFunc& flush) {
  // Logged before the flush, so the line is itself part of the report.
  log::Info("Generating Report");
  // Lines still held by the buffered writer would be absent from the contents copied below.
  if (base::Error err = flush()) return base::Fail(base::Errorf("flushing logs: %v", err));
  pb::SaveReportRequest req;
  req.set_logs(std::string(logs.Contents()));
  req.set_attestation_result(result);
  return req;
}

void SendReport(const base::ContextPtr& ctx, proto::RemoteAttestation& client, const log::MemoryBuffer& logs,
                pb::AttestationResult result, const log::FlushFunc& flush, Console& console, bool verbose) {
  auto req = GenerateReport(logs, result, flush);
  if (!req) {
    log::Warn("Failed to generate client report", {{"error", req.error()}});
    if (verbose) console.Line(base::Sprintf("WARNING: Failed to generate client report for sendReport: %v", req.error()));
    return;
  }
  if (auto sent = client.SaveReport(ctx, *req); !sent) {
    // This comes after the request was built, so the warning is not in that report; only verbose
    // mode shows it on the console.
    log::Warn("Failed to send client report to server", {{"error", sent.error()}});
    if (verbose) console.Line(base::Sprintf("WARNING: Failed to send client report to server: %v", sent.error()));
  }
}

void SendReport(const RunEnv& env, pb::AttestationResult result) {
  SendReport(env.ctx, env.client, env.logs, result, env.flush, env.console, env.options.v->Load());
}

void FetchAndPrintServerLogs(const base::ContextPtr& ctx, proto::RemoteAttestation& client, Console& console,
                             bool verbose) {
  if (!verbose) return;
  console.Print("\n--- Fetching recent server logs ---\n");
  pb::GetServerLogsRequest req;
  req.set_num_lines(kServerLogLines);
  auto resp = client.GetServerLogs(ctx, req);
  if (!resp) {
    console.Line(base::Sprintf("ERROR: Failed to fetch server logs: %v", resp.error()));
  } else if (resp->lines().empty()) {
    console.Print("No server logs received.\n");
  } else {
    // An appliance that sends more than it was asked for could push the tool's own lines off
    // the screen; only the lines asked for are shown.
    const int shown = std::min(resp->lines_size(), kServerLogLines);
    for (int i = 0; i < shown; ++i) console.Line(std::string(kServerLinePrefix) + resp->lines(i));
  }
  // Reached after a failed fetch and an empty answer too, so the opening marker is always closed.
  console.Print("--- End of server logs ---\n");
}

void FetchAndPrintServerLogs(const RunEnv& env) {
  FetchAndPrintServerLogs(env.ctx, env.client, env.console, env.options.v->Load());
}

FlowOutcome FailureTail(const RunEnv& env, std::string_view failed_text, std::string_view error_line,
                        const FailureSteps& steps) {
  env.console.Block(failed_text);
  // With report_sent false the caller sends the report itself: as a failure after a validation, as
  // unknown after an activation.
  if (!env.options.v->Load()) {
    env.console.Block(kAssistanceText);
    return {.status = 1, .report_sent = false};
  }
  env.console.Line(error_line);
  env.console.Print("--- Attempting to send client logs to appliance ---\n");
  steps.send_report(env, pb::ATTESTATION_RESULT_FAILURE);
  env.console.Print("--- Client log send attempt finished ---\n");
  steps.print_server_logs(env);
  env.console.Block(kAssistanceText);
  // Means that an attempt was made: the send step returns nothing, so a failed send also counts
  // and is not repeated.
  return {.status = 1, .report_sent = true};
}

FlowOutcome ResultNotShown(const RunEnv& env, std::string_view failed_text, const base::Error& cause,
                           const FailureSteps& steps) {
  // Logged before the report is sent, so that a report built from the log can carry the cause.
  log::Error("Showing the result failed", {{"error", cause}});
  // Uses the error stream because ordinary console output is what has just failed.
  env.console.PrintError(base::Sprintf("\n%s\nERROR: The result could not be shown: %v\n", failed_text, cause));
  steps.send_report(env, pb::ATTESTATION_RESULT_FAILURE);
  return {.status = 1, .report_sent = true};
}

}  // namespace offline::external::attest::client
