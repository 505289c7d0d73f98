/*
 * Captures up to 128 frames with backtrace and renders them as text.
 */
#include "base/status/internal/stack.h"

#include <execinfo.h>

#include <cstdlib>

namespace base::status::internal {

std::string CurrentStack() {
  void* frames[128];
  const int n = backtrace(frames, 128);
  char** symbols = backtrace_symbols(frames, n);
  std::string text;
  for (int i = 1; i < n; ++i) {
    text += symbols != nullptr ? symbols[i] : "?";
    text += '\n';
  }
  // backtrace_symbols allocates the array and its strings as one block.
  std::free(symbols);
  return text;
}

}  // namespace base::status::internal
