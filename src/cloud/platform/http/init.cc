/*
 * Sets up libcurl behind a once flag; concurrent callers wait until curl_global_init has returned.
 */
#include "cloud/platform/http/init.h"

#include <curl/curl.h>

#include <mutex>

namespace cloud::platform::http {

void InitTransfers() {
  Init();
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace cloud::platform::http
