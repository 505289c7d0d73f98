/*
 * Every place exists here: neither function ever returns an empty optional.
 */
#include "base/os/fixed_places.h"

namespace base::os {

std::optional<std::string> FixedPlace(std::string_view path) { return std::string(path); }

std::optional<std::string> TemporaryPlace() { return std::string("/tmp"); }

}  // namespace base::os
