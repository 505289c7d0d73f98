// The report a run sends the appliance (its product-log lines and a verdict), and the print of
// the appliance's own recent log lines in verbose mode.
//
// Called from the tool's one thread, which is also the one that writes the product log.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "offline/common/log/log.h"
#include "offline/common/log/sink.h"
#include "offline/external/attest/client/console.h"
#include "offline/external/attest/proto/messages.h"
#include "offline/external/attest/proto/remote_attestation.h"

namespace offline::external::attest::client {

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

// When `verbose`, fetches the appliance's last 20 log lines and prints them between markers.
void FetchAndPrintServerLogs(const base::ContextPtr& ctx, proto::RemoteAttestation& client, Console& console,
                             bool verbose);

}  // namespace offline::external::attest::client
