// A call site of V in a header: its file is the header.
#pragma once

#include "base/log/log.h"

namespace base::log::vsites {

inline bool FromNetworkHeader(Level level) { return static_cast<bool>(V(level)); }

}  // namespace base::log::vsites
