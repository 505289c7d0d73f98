/*
 * Reads and changes the process environment through the C library; a variable set to nothing reads
 * as an empty string, not as nullopt.
 */
#include <cstdlib>

#include "base/env.h"

namespace base {

std::optional<std::string> LookupEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void UnsetEnv(const char* name) { ::unsetenv(name); }

}  // namespace base
