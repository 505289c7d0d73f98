// Panic: the end of the process on a caller's programming fault (a broken precondition that no
// error value could report), with a fixed message on standard error.
//
// Callable from any thread. It goes through base::Exit, so the flush step still runs.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

#include "base/exit.h"

namespace base {

// Writes "panic: <message>" and a line break to standard error and ends the process with
// status 2.
[[noreturn]] inline void Panic(std::string_view message) {
  const std::string line = "panic: " + std::string(message) + "\n";
  (void)::write(2, line.data(), line.size());
  Exit(2);
}

}  // namespace base
