/*
 * Clears the way for SIGABRT in the calling thread, then raises it there.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/log/abort_signal.h"

namespace base::log::internal {

base::Error SignalAbort() {
  ::signal(SIGABRT, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGABRT);
  // While blocked, the signal would only stay pending and raise would still return 0.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  if (::raise(SIGABRT) != 0) return MakeSystemError(errno);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  for (;;) ::pause();
}

}  // namespace base::log::internal
