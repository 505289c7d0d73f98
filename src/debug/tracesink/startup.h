// The package's process-wide parts that its tests reach: the process's sink and the body of the
// start-up hook.
#pragma once

#include "debug/tracesink/sink.h"

namespace debug::tracesink {

// The process's sink (never destroyed). Its writer is started by StartUp.
Sink& ProcessSink();

// The start-up hook: publishes the count of dropped records as "trace-records-dropped" (once),
// builds and frames the process record, then starts the companion writer
// when the companion path is enabled, else the file writer when the tracing daemon can be used
// (not in a diskless cluster task), else logs that tracing is off. A HALVANE_DISKLESS_MODE that
// is not a boolean ends the process.
void StartUp();

}  // namespace debug::tracesink
