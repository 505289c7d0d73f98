// The process environment as packages read it, its names and values in UTF-8 on every platform
// (env_windows.cc says how Windows' UTF-16 environment is kept). Any thread may call LookupEnv
// and Getenv while no thread changes the environment; SetEnv and UnsetEnv are for start-up and
// tests, while no other thread reads it.
#pragma once

#include <optional>
#include <string>

namespace base {

// The value of the environment variable `name` ("" when it is set to nothing); nullopt when it
// is unset.
std::optional<std::string> LookupEnv(const char* name);
// The value of the environment variable `name`; empty when it is unset (as when it is empty).
std::string Getenv(const char* name);

// Sets `name` (not empty, without "=") to `value`, replacing its value. On Windows a variable set
// to "" is removed, since the C run-time holds no empty variables.
void SetEnv(const char* name, const std::string& value);
// Removes `name` from the environment; nothing when it is not there.
void UnsetEnv(const char* name);

// True when TEST_SRCDIR is set and not empty: the process runs under a test.
bool InTestRun();

}  // namespace base
