/*
 * Starts a sleeping copy of the program and reports on this process through direct POSIX calls;
 * the functions are independent and keep no state.
 */
#include <spawn.h>
#include <unistd.h>

#include "base/os/testdata/grandchild.h"

extern char** environ;

namespace base::os::testdata {

void UseBinaryStandardStreams() {}

std::int64_t OwnPid() { return ::getpid(); }

std::int64_t StartSleepingChild(const char* self) {
  // argv needs pointers to mutable char, so the literal is copied into an array.
  char sleep[] = "sleep";
  char* argv[] = {const_cast<char*>(self), sleep, nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

bool WriteOnce(std::string_view bytes) {
  return ::write(STDOUT_FILENO, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace base::os::testdata
