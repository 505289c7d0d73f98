// Return addresses from the C library's backtrace, named by GCC's libbacktrace from the
// executable's DWARF debug information and symbol table.
#include <backtrace.h>
#include <execinfo.h>

#include "base/demangle.h"
#include "base/stackdump/platform.h"

namespace base::stackdump::internal {
namespace {

// The executable's symbolizer: made once, never freed (libbacktrace keeps caches in it).
backtrace_state* Symbolizer() {
  static backtrace_state* state =
      backtrace_create_state(nullptr, /*threaded=*/1, [](void*, const char*, int) {}, nullptr);
  return state;
}

}  // namespace

int RawBacktrace(void** buffer, int size) { return ::backtrace(buffer, size); }

Resolved Resolve(std::uintptr_t pc) {
  backtrace_state* state = Symbolizer();
  const std::uintptr_t lookup = pc - 1;  // inside the call instruction, not after it
  Resolved r;
  if (state != nullptr) {
    backtrace_pcinfo(
        state, lookup,
        [](void* data, std::uintptr_t, const char* file, int line, const char* fn) -> int {
          if (fn != nullptr) {
            static_cast<std::vector<Level>*>(data)->push_back(
                {Demangle(fn), file != nullptr ? file : "?", line});
          }
          return 0;
        },
        [](void*, const char*, int) {}, &r.levels);
    backtrace_syminfo(
        state, lookup,
        [](void* data, std::uintptr_t, const char* name, std::uintptr_t value, std::uintptr_t) {
          if (name != nullptr) *static_cast<Sym*>(data) = {Demangle(name), value};
        },
        [](void*, const char*, int) {}, &r.sym);
  }
  return r;
}

}  // namespace base::stackdump::internal
