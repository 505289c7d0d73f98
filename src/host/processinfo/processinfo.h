// processinfo: the process record (ProcessInfo) that trace and log writers put at the head of
// their output: the process-wide id, start time, program and command line, host name and
// addresses, user, build facts and, in a cluster task, the task's identity.
//
// Init captures the start time; New may be called from any thread once the start-up routine has
// begun (it takes the process id, whose guard ends the process before that).
#pragma once

#include <string>
#include <vector>

#include "base/build/build.h"
#include "host/processinfo/processinfo.pb.h"

namespace host::processinfo {

// Captures the process start time.
void Init();

struct Record {
  ProcessInfo info;
  // The task handle's parse error, when OSTREL_TASK_HANDLE is set but does not parse.
  std::vector<std::string> warnings;
};

// The process record. Pieces that cannot be had (addresses, an unknown application class,
// unparsable priorities or job uid) are left out; only a malformed task handle is reported.
Record New();

// The build record of `stamps`, with the running executable's linker build id.
BuildInfo NewBuildInfo(const base::build::Stamps& stamps = base::build::Settled());

}  // namespace host::processinfo
