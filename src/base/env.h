// The process environment as packages read it at start-up. Any thread may call Getenv while no
// thread changes the environment.
#pragma once

#include <string>

namespace base {

// The value of the environment variable `name`; empty when it is unset (as when it is empty).
std::string Getenv(const char* name);

// True when TEST_SRCDIR is set and not empty: the process runs under a test.
bool InTestRun();

}  // namespace base
