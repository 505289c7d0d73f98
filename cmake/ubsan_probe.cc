// Overflows a signed integer, which UndefinedBehaviorSanitizer reports, and then says that it
// went on. In a sanitizer or fuzz build the report must end the process before that line
// (cmake/ubsan_fatal_check.cmake runs it).
#include <climits>
#include <cstdio>

int main(int argc, char**) {
  volatile int largest = INT_MAX;
  const int sum = largest + argc;
  std::printf("went on after the overflow: %d\n", sum);
  return 0;
}
