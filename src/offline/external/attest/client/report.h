// The report a run sends the appliance (its product-log lines and a verdict), the print of the
// appliance's own recent log lines in verbose mode, and the failure tail that both flows end a
// failure with.
//
// Called from the tool's one thread, which is also the one that writes the product log.
#pragma once

#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "offline/common/log/log.h"
#include "offline/common/log/sink.h"
#include "offline/external/attest/client/console.h"
#include "offline/external/attest/client/flows.h"
#include "offline/external/attest/proto/messages.h"
#include "offline/external/attest/proto/remote_attestation.h"

namespace offline::external::attest::client {

// How many of the appliance's recent log lines a run asks for, and at most shows.
inline constexpr int kServerLogLines = 20;
// What each of those lines is shown behind, so that no appliance text begins a console line
// and passes for one of the tool's own.
inline constexpr std::string_view kServerLinePrefix = "  server: ";

// Logs "Generating Report", flushes the product log into `logs` and returns the request that
// carries all of `logs` and `result`. Failure: "flushing logs: %v".
base::Result<proto::pb::SaveReportRequest> GenerateReport(const common::log::MemoryBuffer& logs,
                                                          proto::pb::AttestationResult result,
                                                          const common::log::FlushFunc& flush);

// Generates the report and sends it with SaveReport. Failures only warn (in the product log,
// and on the console when `verbose`).
void SendReport(const base::ContextPtr& ctx, proto::RemoteAttestation& client, const common::log::MemoryBuffer& logs,
                proto::pb::AttestationResult result, const common::log::FlushFunc& flush, Console& console,
                bool verbose);
// The same for one run, verbose when its option "v" is set.
void SendReport(const RunEnv& env, proto::pb::AttestationResult result);

// When `verbose`, fetches the appliance's recent log lines and prints at most the first
// kServerLogLines of them between markers, each behind kServerLinePrefix and through the
// printable filter.
void FetchAndPrintServerLogs(const base::ContextPtr& ctx, proto::RemoteAttestation& client, Console& console,
                             bool verbose);
// The same for one run, when its option "v" is set.
void FetchAndPrintServerLogs(const RunEnv& env);

// The steps of the failure tail that talk to the appliance; tests put their own in place.
struct FailureSteps {
  std::function<void(const RunEnv&, proto::pb::AttestationResult)> send_report;
  std::function<void(const RunEnv&)> print_server_logs;
};

// Ends a failed flow: prints `failed_text` as a block; with "v" set, then prints `error_line`
// (the step's ERROR line, through the printable filter), sends the report with
// ATTESTATION_RESULT_FAILURE between its markers, prints the appliance's recent log lines and
// returns (1, sent); either way the assistance text comes last. Without "v" it returns
// (1, not sent), and the entry point sends the report.
FlowOutcome FailureTail(const RunEnv& env, std::string_view failed_text, std::string_view error_line,
                        const FailureSteps& steps);

// Ends a flow whose success lines did not reach the console: the customer never saw them, so
// the run is a failure. Logs ERROR "Showing the result failed", prints `failed_text` and the
// cause on the error stream, sends the report with ATTESTATION_RESULT_FAILURE and returns
// (1, sent).
FlowOutcome ResultNotShown(const RunEnv& env, std::string_view failed_text, const base::Error& cause,
                           const FailureSteps& steps);

}  // namespace offline::external::attest::client
