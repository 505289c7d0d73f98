// Cluster-task identity: what the cluster manager's node agent tells a task through its
// environment (task handle, cells, priorities, uid, named ports), and the task's status file.
//
// Every query re-reads the environment; outside a cluster task the names come back empty and
// ParseTaskHandle fails, which callers take to mean "no cluster task". Any thread may call
// these functions; SetStatus calls are serialised.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace host::ostrelletlib {

// Installs SetStatus as the process-wide task-status hook, so that the text of a fatal
// command-line error reaches the status file.
void Init();

struct TaskHandle {
  std::int64_t index = 0;
  std::string job;
  std::string user;
  std::int64_t uid = 0;
};

// True when OSTREL_TASK_HANDLE is set and not empty: the process runs as a cluster task.
bool InClusterTask();

// Parses "[logs.]<index>.<job>.<user>.<uid>[.<hex>]"; the job name takes as much as it can.
base::Result<TaskHandle> ParseTaskHandle(std::string_view handle);

// The job or user name of the handle in OSTREL_TASK_HANDLE; empty when it does not parse.
std::string OstrelJob();
std::string OstrelUser();
// "/okad/<lockservice cell>/ostrel/<cell>/okad/<user>/<job>", lower-cased; empty when the
// handle does not parse. TaskOKAD appends "/<index>".
std::string JobOKAD();
std::string TaskOKAD();

// OSTREL_JOB_UID as a decimal 64-bit integer.
base::Result<std::int64_t> JobUID();
// The priorities when scheduled, decimal integers that fit 32 bits; "string was empty" when
// the variable is unset or empty.
base::Result<std::int64_t> JobPriorityWhenScheduled();
base::Result<std::int64_t> AllocPriorityWhenScheduled();

// OSTREL_TASK_HOSTPORTS ("name:port,...") as a map from name to port; of names sharing a
// port, the longer (of equal lengths, the later) one is kept.
std::map<std::string, std::int64_t> TaskHostPorts();

// Writes `status` to "STATUS" in HALVANE_STATUS_DIR (nothing when unset) through
// "STATUS.new" and a rename, so a reader never sees a partial status. Failures are logged to
// standard error, never returned. A status longer than 2048 bytes is written whole after a
// warning.
void SetStatus(std::string_view status);

}  // namespace host::ostrelletlib
