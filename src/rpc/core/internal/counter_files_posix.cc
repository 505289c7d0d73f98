// The kernel's TCP counter files on POSIX systems: Linux's; elsewhere the paths name no file, and
// the monitor's checks fail as they do for any missing file.
#include "rpc/core/internal/congestion_monitor.h"

namespace rpc::internal {

const CounterFilePaths& KernelCounterFiles() {
  static const CounterFilePaths files{.snmp_path = "/proc/net/snmp", .netstat_path = "/proc/net/netstat"};
  return files;
}

}  // namespace rpc::internal
