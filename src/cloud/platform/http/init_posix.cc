/*
 * Ignores SIGPIPE for the whole process, setting the disposition on the first call only.
 */
#include <csignal>
#include <mutex>

#include "cloud/platform/http/init.h"

namespace cloud::platform::http {

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace cloud::platform::http
