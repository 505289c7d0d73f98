// The C run-time's texts for errno values. Failed Win32 calls, which report a Win32 error code
// rather than an errno value, are named by base::os::win32::Win32Error: the system's own text
// beside the nearest errno value, in the same SystemError detail.
#include <string.h>

#include "base/error.h"

namespace base {

Error MakeSystemError(int errno_value) {
  auto detail = std::make_shared<SystemError>();
  detail->errno_value = errno_value;
  char buf[256] = {};
  if (::strerror_s(buf, sizeof buf, errno_value) != 0) buf[0] = '\0';
  return Error::WithDetail(buf[0] != '\0' ? buf : "errno " + std::to_string(errno_value), std::move(detail));
}

}  // namespace base
