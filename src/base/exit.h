// The one way the process ends.
//
// Exit runs the flush step (the flush registry installs it at start-up), flushes standard
// output and error and ends with _Exit, so no static destructor runs while background threads
// still live. Callable from any thread; the first caller wins, later callers block.
#pragma once

#include <functional>

namespace base {

// Installs the step that Exit runs before flushing the standard streams (replaces the old one).
void SetExitFlush(std::function<void()> flush);

[[noreturn]] void Exit(int status);

}  // namespace base
