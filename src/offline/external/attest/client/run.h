// One run of the tool: product log into memory, connect, one flow, report.
//
// Called once from the tool's one thread (tests may call it again; each run starts afresh).
#pragma once

#include <chrono>
#include <memory>

#include "base/clock.h"
#include "offline/external/attest/client/console.h"
#include "offline/external/attest/client/flows.h"
#include "offline/external/attest/client/options.h"

namespace offline::external::attest::client {

struct RunSettings {
  // The connect's time, from the moment "Connecting to the Ferrovault..." has been written.
  base::Duration connect_timeout = std::chrono::seconds(30);
  // The time of everything after the connect, from the connect's end.
  base::Duration flow_timeout = std::chrono::seconds(600);
};

// Runs the tool once and returns its status: 0 success, 1 failure. Every product log line of
// the run goes into memory only; none reaches the console. When the run returns, the product
// log writes to standard output again. Both deadlines count on `clock`.
int Run(const Options& options, Console& console, Flows& flows, const RunSettings& settings = {},
        std::shared_ptr<const base::Clock> clock = base::RealClock());

}  // namespace offline::external::attest::client
