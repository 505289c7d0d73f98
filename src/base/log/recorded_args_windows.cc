/*
 * Returns the argument list as the flag library reports it.
 */
#include "base/flag/flag.h"
#include "base/log/internal/recorded_args.h"

namespace base::log::internal {

std::vector<std::string> RecordedArguments() { return flag::ProgramArgs(); }

}  // namespace base::log::internal
