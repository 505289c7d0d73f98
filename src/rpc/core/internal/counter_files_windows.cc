// Windows keeps no TCP counter files: the monitor gets no paths to read.
#include "rpc/core/internal/congestion_monitor.h"

namespace rpc::internal {

const CounterFilePaths& KernelCounterFiles() {
  static const CounterFilePaths files;
  return files;
}

}  // namespace rpc::internal
