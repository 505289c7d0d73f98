// A count of every allocation the process makes, for tests and benchmarks that show what an
// operation costs in allocations: operator new's, and OpenSSL's once CountOpenSslAllocations
// has run at the top of main.
//
// The library (base_testutil_alloc_counter) replaces the global operator new, so it is linked
// only into executables of their own (an allocation test, a benchmark). The count is atomic;
// any thread may read it.
#pragma once

#include <cstdint>

namespace base::testutil {

// Allocations so far.
std::uint64_t Allocations();
// Routes OpenSSL's allocations through the counter; false when OpenSSL has allocated already.
// REQUIRES: called first thing in main.
bool CountOpenSslAllocations();

}  // namespace base::testutil
