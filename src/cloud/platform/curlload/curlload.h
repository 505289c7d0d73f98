// libcurl bound on first use, for binaries whose start-up time matters (the tool).
//
// This library defines the libcurl functions that the HTTP layer (cloud/platform/http) calls.
// A binary linked with it instead of libcurl itself (halvane_fast_startup in cmake/halvane.cmake)
// does not map libcurl and the two dozen libraries under it (TLS, Kerberos, LDAP, SSH, IDN) at
// start: the first call of any of these functions opens Debian's libcurl ("libcurl.so.4") and
// every call goes on to libcurl's own function. A run that makes no HTTP request never loads it.
//
// When libcurl cannot be opened, every function fails as libcurl does when it cannot work:
// handles are null, codes say CURLE_FAILED_INIT or CURLM_INTERNAL_ERROR, and curl_easy_strerror
// says why. A libcurl function that the HTTP layer starts to use must be added here; until then
// the tool's link fails with that function undefined.
//
// On Windows libcurl is linked statically into the executable: nothing is opened, and Loaded is
// always true.
//
// Thread-safe: the library is opened once, under a once-guard.
#pragma once

#include <string>

namespace cloud::platform::curlload {

// Whether libcurl has been opened (by the first call of one of its functions).
bool Loaded();

// Why libcurl could not be opened; empty when it was, or was not tried yet.
std::string LoadError();

}  // namespace cloud::platform::curlload
