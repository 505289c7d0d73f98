/*
 * Looks up TEST_SRCDIR on each call; an empty value counts too.
 */
#include "debug/lazysafehtml/lazysafehtml.h"

#include "base/env.h"

namespace debug::lazysafehtml {

bool TestSrcdirExists() { return base::LookupEnv("TEST_SRCDIR").has_value(); }

}  // namespace debug::lazysafehtml
