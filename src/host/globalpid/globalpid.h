// globalpid: a 64-bit id of this process, unique among the processes of the fleet with high
// probability: a hash of the host name seeded with the mixed start time and process id.
// Computed once, on first use; any thread.
#pragma once

#include <cstdint>

namespace host::globalpid {

// The process's id, never 0 and the same for the life of the process. Calling it before the
// start-up routine has begun is a usage error that ends the process ("globalpid.Get called
// before halvane.Init").
std::uint64_t Get();

}  // namespace host::globalpid
