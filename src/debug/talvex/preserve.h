// How a request's stats tags survive when work is detached from the request.
#pragma once

#include <any>

#include "debug/detach/detach.h"

namespace debug::talvex {

// The preserve function of the stats-tag key: a handle is carried over as it is; any other value
// under the key is left out.
detach::Preserved PreserveHandle(const std::any& value);

}  // namespace debug::talvex
