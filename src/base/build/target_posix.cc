/*
 * Supplies the "linux/amd64" that BuiltWith prints after the compiler version.
 */
#include "base/build/build.h"

namespace base::build {

std::string_view TargetOS() { return "linux"; }
std::string_view TargetArch() { return "amd64"; }

}  // namespace base::build
