/*
 * Renders or copies a counter from a single atomic read.
 */
#include "debug/varz/var.h"

namespace debug::varz {

std::string Int::String() const { return std::to_string(Get()); }

std::unique_ptr<Var> Int::clone() const { return std::make_unique<Int>(Get()); }

}  // namespace debug::varz
