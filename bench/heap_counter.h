// A count of every heap block the process takes through the C library: malloc, calloc, realloc
// and the aligned forms, so operator new (which takes its blocks from malloc) and the C code of
// gRPC's core alike. The project's alloc_counter.h counts operator new and OpenSSL only, which
// leaves out what a C library allocates with malloc; benchmarks that set a C stack beside the
// project's report both.
//
// Linking heap_counter.cc replaces the process's malloc family with counting forwarders to the
// C library's own, so it goes only into benchmark executables. Under a sanitizer, which replaces
// the allocator itself, nothing is replaced and Counting() is false. Any thread.
#pragma once

#include <cstdint>

namespace bench {

// Blocks taken so far.
std::uint64_t HeapBlocks();
// False when the allocator could not be replaced (a sanitizer build) and HeapBlocks() stays 0.
bool HeapCounting();

}  // namespace bench
