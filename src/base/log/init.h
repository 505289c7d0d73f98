// Start-up of the logger: registers its sinks. Called once by halvane::Start (InitPackages),
// before other threads log; tests that want the standard-error sink call it themselves.
#pragma once

namespace base::log {

void Init();

}  // namespace base::log
