#include "cloud/platform/http/init.h"

#include <curl/curl.h>

#include <csignal>
#include <mutex>

namespace cloud::platform::http {

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void InitTransfers() {
  Init();
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace cloud::platform::http
