// logdebug: the process-wide hook that debug checks (the protocol-buffer runtime's size
// checks) call with a fatal report. By default it aborts the process with the report as the
// fault message; the logger's Init replaces it so that reports become FATAL log entries.
// Safe from any thread.
#pragma once

#include <source_location>
#include <string_view>

namespace base::logdebug {

using FatalHook = void (*)(std::string_view message, const std::source_location& where);

// Replaces the hook (nullptr restores the default).
void SetFatalHook(FatalHook hook);

// Hands `message` to the hook; does not return.
[[noreturn]] void Fatal(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace base::logdebug
