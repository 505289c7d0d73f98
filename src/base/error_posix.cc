/*
 * Makes an error from an errno value, taking the text from strerror_r's returned pointer, which
 * need not point into buf.
 */
#include <cstring>

#include "base/error.h"

namespace base {

Error MakeSystemError(int errno_value) {
  auto detail = std::make_shared<SystemError>();
  detail->errno_value = errno_value;
  char buf[256];
  const char* text = strerror_r(errno_value, buf, sizeof buf);
  return Error::WithDetail(text, std::move(detail));
}

}  // namespace base
