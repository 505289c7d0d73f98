// The C run-time's own copy of the environment, which getenv reads; _putenv_s updates the
// process's environment block too, so that programs the process starts see the change.
#include <stdlib.h>

#include "base/env.h"

namespace base {

void SetEnv(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }

void UnsetEnv(const char* name) { ::_putenv_s(name, ""); }

}  // namespace base
