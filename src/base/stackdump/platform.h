// What the stack capture takes from the platform: the calling thread's return addresses, and
// what the executable says of one of them (its debug information's function, file and line,
// inlined calls included, and its symbol). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace base::stackdump::internal {

// Up to `size` return addresses of the calling thread, innermost first, into `buffer`; the
// count. The first ones may lie in this function and in the unwinder.
int RawBacktrace(void** buffer, int size);

// One function of a return address: an inlined call or the function itself.
struct Level {
  std::string function;
  std::string file;
  int line = 0;
};

// The symbol that holds an address, and where it starts.
struct Sym {
  std::string name;
  std::uintptr_t value = 0;
};

// What the executable says of one return address: its inlined calls first, then the function
// itself (none without debug information), and its symbol.
struct Resolved {
  std::vector<Level> levels;
  Sym sym;
};

Resolved Resolve(std::uintptr_t pc);

}  // namespace base::stackdump::internal
