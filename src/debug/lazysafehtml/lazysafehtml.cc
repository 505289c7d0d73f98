#include "debug/lazysafehtml/lazysafehtml.h"

#include <cstdlib>

namespace debug::lazysafehtml {

bool TestSrcdirExists() { return std::getenv("TEST_SRCDIR") != nullptr; }

}  // namespace debug::lazysafehtml
