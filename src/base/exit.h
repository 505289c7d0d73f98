// The one way the process ends.
//
// Exit runs the exit-flush step (the logger installs its exit hook there at start-up), flushes
// standard output and error and ends with _Exit, so no static destructor runs while background
// threads still live. Callable from any thread, also while another exit runs (concurrently, or
// from inside the flush step): each caller runs the step, which decides how to wait for the
// first, and then ends the process with its own status unless the first has ended it by then.
// In a sanitizer build the leak check runs before the end, and a leak ends the process with
// status 23.
#pragma once

#include <functional>

namespace base {

// Installs the step that Exit runs before flushing the standard streams (replaces the old one).
void SetExitFlush(std::function<void()> flush);

// Writes the coverage counters when the build collects coverage; does nothing otherwise.
void WriteCoverageReport();

// The status with which a process that leaked memory ends in a sanitizer build.
inline constexpr int kLeakExitStatus = 23;

[[noreturn]] void Exit(int status);

}  // namespace base
