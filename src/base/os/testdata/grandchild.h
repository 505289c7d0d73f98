// What the process tests' child does differently per platform.
#pragma once

#include <cstdint>

namespace base::os::testdata {

// Puts standard input, output and error in binary mode (no line-end translation).
void UseBinaryStandardStreams();

// This process's id.
std::int64_t OwnPid();

// Starts `self` with the single argument "sleep" as a child of this process that stays bound to
// it as any child it starts without asking otherwise (in its process group; in its job on
// Windows); its id, or -1 when it could not be started.
std::int64_t StartSleepingChild(const char* self);

}  // namespace base::os::testdata
