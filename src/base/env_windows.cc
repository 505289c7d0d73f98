// The C run-time's own copy of the environment, which getenv reads; _putenv_s updates the
// process's environment block too, so that programs the process starts see the change.
#include <stdlib.h>

#include "base/env.h"

namespace base {

std::optional<std::string> LookupEnv(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnv(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }

void UnsetEnv(const char* name) { ::_putenv_s(name, ""); }

}  // namespace base
