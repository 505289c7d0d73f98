// Ends through base::Exit(0): with the argument "leak" after dropping the only pointers to some
// allocations, otherwise after freeing everything. Used by exit_test.
#include <cstring>

#include "base/exit.h"

namespace {

// Each block is dropped on return, so nothing in the program can reach it any more.
[[gnu::noinline]] void Leak() {
  for (int i = 0; i < 64; ++i) {
    char* block = new char[128];
    std::memset(block, i, 128);
    asm volatile("" : : "r"(block) : "memory");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "leak") == 0) Leak();
  base::Exit(0);
}
