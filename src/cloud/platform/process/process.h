// process: running outside programs (credential commands, certificate-provider commands, the
// certificate signer) as child processes, through the process foundation's seam
// (base/os/process.h, which says how children are started, bound and reaped), and the home
// directory of the account this process runs as.
#pragma once

#include <string>

#include "base/os/process.h"
#include "base/result.h"

namespace cloud::platform::process {

using Command = base::os::Command;
using Output = base::os::ProcessOutput;
using base::os::DuplexChild;
using base::os::Environ;
using base::os::kErrAlreadyClosed;

// Runs the command to its end (base::os::RunProcess).
inline base::Result<Output> Run(const base::ContextPtr& ctx, const Command& cmd) {
  return base::os::RunProcess(ctx, cmd);
}

// The home directory of the operating-system account this process runs as (POSIX: from the
// account database, not $HOME; Windows: the profile folder of the process's access token, not
// %USERPROFILE%).
base::Result<std::string> CurrentUserHomeDir();

}  // namespace cloud::platform::process
