#include "offline/external/attest/client/report.h"

#include <string>

#include "offline/external/attest/client/printable.h"

namespace offline::external::attest::client {
namespace {

namespace log = common::log;
namespace pb = proto::pb;

constexpr int kServerLogLines = 20;

}  // namespace

base::Result<pb::SaveReportRequest> GenerateReport(const log::MemoryBuffer& logs, pb::AttestationResult result,
                                                   const log::FlushFunc& flush) {
  log::Info("Generating Report");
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
    if (verbose) console.Printf("WARNING: Failed to generate client report for sendReport: %v\n", req.error());
    return;
  }
  if (auto sent = client.SaveReport(ctx, *req); !sent) {
    log::Warn("Failed to send client report to server", {{"error", sent.error()}});
    if (verbose) {
      console.Printf("WARNING: Failed to send client report to server: %s\n", Printable(sent.error().message()));
    }
  }
}

void FetchAndPrintServerLogs(const base::ContextPtr& ctx, proto::RemoteAttestation& client, Console& console,
                             bool verbose) {
  if (!verbose) return;
  console.Print("\n--- Fetching recent server logs ---\n");
  pb::GetServerLogsRequest req;
  req.set_num_lines(kServerLogLines);
  auto resp = client.GetServerLogs(ctx, req);
  if (!resp) {
    console.Printf("ERROR: Failed to fetch server logs: %s\n", Printable(resp.error().message()));
  } else if (resp->lines().empty()) {
    console.Print("No server logs received.\n");
  } else {
    std::string text;
    for (const std::string& line : resp->lines()) {
      text += Printable(line);
      text += '\n';
    }
    console.Print(text);
  }
  console.Print("--- End of server logs ---\n");
}

}  // namespace offline::external::attest::client
