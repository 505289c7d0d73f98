// What a run hands to the tool's two flows, and the seam through which it calls them.
//
// Validation and activation talk to the appliance through the run's service client under the
// run's deadline; the run calls them through Flows so that tests can put fakes in their place.
// Everything here is used from the tool's one thread.
#pragma once

#include <memory>

#include "base/context.h"
#include "offline/common/log/log.h"
#include "offline/common/log/sink.h"
#include "offline/external/attest/client/console.h"
#include "offline/external/attest/client/options.h"
#include "offline/external/attest/proto/messages.h"
#include "offline/external/attest/proto/remote_attestation.h"

namespace offline::external::attest::client {

// One run's shared objects, owned by the run for its whole length.
struct RunEnv {
  base::ContextPtr ctx;                      // the deadline of everything after the connect
  proto::RemoteAttestation& client;          // the appliance's service, over the ready channel
  const common::log::MemoryBuffer& logs;     // what the product log has flushed so far
  const common::log::FlushFunc& flush;       // flushes the product log into `logs`
  Console& console;
  const Options& options;
};

// A flow's result: the run's status (0 success, 1 failure) and whether it sent the report.
struct FlowOutcome {
  int status = 1;
  bool report_sent = false;
};

class Flows {
 public:
  virtual ~Flows() = default;
  // Fetches the session id and prints the waiting text that names it.
  virtual void AnnounceValidation(const RunEnv& env) = 0;
  virtual FlowOutcome Validate(const RunEnv& env) = 0;
  virtual FlowOutcome Activate(const RunEnv& env) = 0;
  // Sends the buffered log and `result` to the appliance; failures only warn.
  virtual void SendReport(const RunEnv& env, proto::pb::AttestationResult result) = 0;
};

// The flows of this build: validation and activation with the checks and the cloud clients
// built in.
Flows& BuiltInFlows();

}  // namespace offline::external::attest::client
