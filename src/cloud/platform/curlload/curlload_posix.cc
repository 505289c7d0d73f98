/*
 * Forwards each libcurl function defined below through a table of pointers that Curl() hands out.
 * The first call to reach Curl() opens the library and fills the table, and later calls reuse it.
 * The table is either complete or all null with a reason in its error text, so a forwarder has to
 * test only its own pointer. Nothing closes the library or frees the table, so both last as long
 * as the process.
 */
#include "cloud/platform/curlload/curlload.h"

// Has an effect only ahead of the include: it turns off curl.h's type-checking macros, which bear
// the names of functions defined here.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace cloud::platform::curlload {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

// libcurl's functions, as found in the opened library; all null when it could not be opened.
struct Api {
  // The types come from curl.h, so a variadic function such as curl_easy_setopt is also called as
  // variadic. A further function needs three additions: a pointer here, a Bind in Curl() and a
  // forwarder at the end.
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_timeout) multi_timeout = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  std::string error;  // why the library is not there
};

// Kept apart from the table so that Loaded can ask without causing the library to be opened.
std::atomic<bool> loaded{false};

// Looks `name` up in the opened library itself, so it finds libcurl's function and not the
// forwarder of the same name in this executable. Only the first failure is recorded, for example
// "libcurl.so.4 has no curl_multi_poll".
template <class Fn>
bool Bind(void* library, const char* name, Fn& fn, std::string& error) {
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  if (fn == nullptr && error.empty()) error = std::string(kLibrary) + " has no " + name;
  return fn != nullptr;
}

// The initialiser of the static runs once; threads that arrive meanwhile wait for it. A failure is
// kept as well, so the open is not tried again.
const Api& Curl() {
  static const Api* const api = [] {
    auto* a = new Api;
    // Local binding: libcurl's symbols serve only the calls made through this table.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      // dlerror may return null, and its text may be overwritten by a later call, hence the
      // fallback and the copy.
      const char* why = dlerror();
      a->error = why != nullptr ? why : std::string("cannot open ") + kLibrary;
      return a;
    }
    // Filled apart from `a`, so that a partly bound table never reaches the forwarders.
    Api found;
    std::string& e = found.error;
    // Joined with & and not &&, so every name is looked up even after one is missing.
    const bool all = Bind(library, "curl_global_init", found.global_init, e) &
                     Bind(library, "curl_easy_init", found.easy_init, e) &
                     Bind(library, "curl_easy_cleanup", found.easy_cleanup, e) &
                     Bind(library, "curl_easy_setopt", found.easy_setopt, e) &
                     Bind(library, "curl_easy_getinfo", found.easy_getinfo, e) &
                     Bind(library, "curl_easy_pause", found.easy_pause, e) &
                     Bind(library, "curl_easy_strerror", found.easy_strerror, e) &
                     Bind(library, "curl_multi_init", found.multi_init, e) &
                     Bind(library, "curl_multi_cleanup", found.multi_cleanup, e) &
                     Bind(library, "curl_multi_setopt", found.multi_setopt, e) &
                     Bind(library, "curl_multi_add_handle", found.multi_add_handle, e) &
                     Bind(library, "curl_multi_remove_handle", found.multi_remove_handle, e) &
                     Bind(library, "curl_multi_perform", found.multi_perform, e) &
                     Bind(library, "curl_multi_poll", found.multi_poll, e) &
                     Bind(library, "curl_multi_wakeup", found.multi_wakeup, e) &
                     Bind(library, "curl_multi_timeout", found.multi_timeout, e) &
                     Bind(library, "curl_multi_info_read", found.multi_info_read, e) &
                     Bind(library, "curl_slist_append", found.slist_append, e) &
                     Bind(library, "curl_slist_free_all", found.slist_free_all, e);
    if (!all) {
      a->error = found.error;  // a libcurl without one of them is not used at all
      return a;
    }
    *a = found;
    // Set only after every name was bound; a library that opened but lacks a function leaves it
    // false.
    loaded.store(true);
    return a;
  }();
  return *api;
}

}  // namespace

bool Loaded() { return loaded.load(); }

std::string LoadError() { return loaded.load() ? std::string() : Curl().error; }

}  // namespace cloud::platform::curlload

using cloud::platform::curlload::Curl;

// The libcurl functions. A setopt's or getinfo's one variable argument is read with the type
// that libcurl's option numbering gives it (a long, an object or function pointer, a curl_off_t
// or a blob pointer) and passed on as that type.
extern "C" {

CURLcode curl_global_init(long flags) {
  return Curl().global_init != nullptr ? Curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) { return Curl().easy_init != nullptr ? Curl().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* curl) {
  if (Curl().easy_cleanup != nullptr) Curl().easy_cleanup(curl);
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  const auto setopt = Curl().easy_setopt;
  // Returns ahead of va_start, so no va_end is owed.
  if (setopt == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode code;
  // The ranges start at 0, 10000, 20000, 30000 and 40000, so the tests must stay in ascending
  // order. CURLOPT_URL (10002) fails the first, passes the second and is read as an object
  // pointer; CURLOPT_POSTFIELDSIZE_LARGE (30120) falls through to the fourth and is read as a
  // curl_off_t. Reading an argument as a type the caller did not pass is undefined behaviour.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = setopt(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = setopt(curl, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = setopt(curl, option, va_arg(ap, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = setopt(curl, option, va_arg(ap, curl_off_t));
  } else {
    code = setopt(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return code;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  const auto getinfo = Curl().easy_getinfo;
  if (getinfo == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  const CURLcode code = getinfo(curl, info, va_arg(ap, void*));  // always a pointer to the result
  va_end(ap);
  return code;
}

CURLcode curl_easy_pause(CURL* curl, int bitmask) {
  return Curl().easy_pause != nullptr ? Curl().easy_pause(curl, bitmask) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  if (Curl().easy_strerror != nullptr) return Curl().easy_strerror(code);
  // Whatever the code, the answer is why the library is missing. The pointer stays valid after the
  // return because the table is never freed.
  return Curl().error.c_str();
}

CURLM* curl_multi_init(void) { return Curl().multi_init != nullptr ? Curl().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return Curl().multi_cleanup != nullptr ? Curl().multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  const auto setopt = Curl().multi_setopt;
  if (setopt == nullptr) return CURLM_INTERNAL_ERROR;
  va_list ap;
  va_start(ap, option);
  CURLMcode code;
  // Multi options are numbered by the same ranges, but there is no blob branch here: everything
  // from CURLOPTTYPE_OFF_T up is read as a curl_off_t.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = setopt(multi, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = setopt(multi, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = setopt(multi, option, va_arg(ap, void (*)()));
  } else {
    code = setopt(multi, option, va_arg(ap, curl_off_t));
  }
  va_end(ap);
  return code;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  return Curl().multi_add_handle != nullptr ? Curl().multi_add_handle(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  return Curl().multi_remove_handle != nullptr ? Curl().multi_remove_handle(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return Curl().multi_perform != nullptr ? Curl().multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* numfds) {
  if (Curl().multi_poll == nullptr) return CURLM_INTERNAL_ERROR;
  return Curl().multi_poll(multi, extra_fds, extra_nfds, timeout_ms, numfds);
}

// libcurl lets another thread call this while curl_multi_poll waits. That works through the table
// because no lock is held during a forwarded call.
CURLMcode curl_multi_wakeup(CURLM* multi) {
  return Curl().multi_wakeup != nullptr ? Curl().multi_wakeup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_timeout(CURLM* multi, long* milliseconds) {
  return Curl().multi_timeout != nullptr ? Curl().multi_timeout(multi, milliseconds) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
  if (Curl().multi_info_read == nullptr) {
    // Gives the caller a defined count, so a loop that drains messages ends at once.
    if (msgs_in_queue != nullptr) *msgs_in_queue = 0;
    return nullptr;
  }
  return Curl().multi_info_read(multi, msgs_in_queue);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  return Curl().slist_append != nullptr ? Curl().slist_append(list, text) : nullptr;
}

// Without the library curl_slist_append returned only null, so there is no list to free.
void curl_slist_free_all(struct curl_slist* list) {
  if (Curl().slist_free_all != nullptr) Curl().slist_free_all(list);
}

}  // extern "C"
