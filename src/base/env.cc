#include "base/env.h"

#include <cstdlib>

namespace base {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool InTestRun() { return !Getenv("TEST_SRCDIR").empty(); }

}  // namespace base
