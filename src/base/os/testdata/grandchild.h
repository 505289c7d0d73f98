// What the process tests' child does differently per platform.
#pragma once

#include <cstdint>
#include <string_view>

namespace base::os::testdata {

// Puts standard input, output and error in binary mode (no line-end translation).
void UseBinaryStandardStreams();

// This process's id.
std::int64_t OwnPid();

// Starts `self` with the single argument "sleep" as a child of this process that stays bound to
// it as any child it starts without asking otherwise (in its process group; in its job on
// Windows); its id, or -1 when it could not be started.
std::int64_t StartSleepingChild(const char* self);

// Writes `bytes` to standard output in one call of the system's own (write(2); WriteFile, which
// the C run-time's fwrite does not call for 0 bytes), so that empty `bytes` are a write of 0
// bytes; false when the call failed or took less.
bool WriteOnce(std::string_view bytes);

}  // namespace base::os::testdata
