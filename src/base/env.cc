/*
 * Builds both helpers on LookupEnv, treating an unset variable like an empty one.
 */
#include "base/env.h"

namespace base {

std::string Getenv(const char* name) { return LookupEnv(name).value_or(""); }

bool InTestRun() { return !Getenv("TEST_SRCDIR").empty(); }

}  // namespace base
