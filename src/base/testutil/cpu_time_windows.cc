// GetProcessTimes counts in units of 100 nanoseconds.
#define WIN32_LEAN_AND_MEAN 1
// Keeps windows.h from defining min and max as macros.
#define NOMINMAX 1
#include <windows.h>

#include <cstdint>

#include "base/testutil/cpu_time.h"

namespace base::testutil {
namespace {

std::int64_t Ticks(const FILETIME& t) {
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined; high 1 and low 0 give
  // 4294967296.
  return static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
}

}  // namespace

base::Duration ProcessCpuTime() {
  FILETIME created{}, exited{}, kernel{}, user{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  // 10 kernel and 5 user ticks make 1500 ns.
  return std::chrono::nanoseconds((Ticks(kernel) + Ticks(user)) * 100);
}

}  // namespace base::testutil
