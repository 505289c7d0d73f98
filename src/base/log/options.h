// The logger's command-line options and environment: declared and read once by Init, in the
// order that lets an invalid environment value already be reported through the sinks.
#pragma once

namespace base::log {

// Reads HALVANE_MAX_LOG_MB and HALVANE_LOG_DIR and declares log_dir, log_link, logbuflevel,
// version and disable_log_to_disk. An unreadable HALVANE_MAX_LOG_MB ends the process with
// "log: error parsing %s=%q: %v" and status 2.
void DeclareFileOptions();

// Declares v, vmodule, log_backtrace_at, logtostderr, alsologtostderr, stderrthreshold and
// silent_init with their environment defaults. An invalid HALVANE_STDERRTHRESHOLD is a FATAL
// entry (no stack) and exit status 1; unreadable HALVANE_LOGTOSTDERR or HALVANE_ALSOLOGTOSTDERR
// end the process like HALVANE_MAX_LOG_MB.
void DeclareOutputOptions();

}  // namespace base::log
