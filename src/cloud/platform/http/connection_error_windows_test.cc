#include <gtest/gtest.h>

#include "base/os/socket.h"
#include "cloud/platform/http/errors.h"

namespace cloud::platform::http {
namespace {

TEST(ConnectionErrorTest, NeverAskedForOnWindows) {
  const base::Error refused = base::os::SocketError::Of(base::os::SocketErrc::kConnectionRefused).ToError();
  EXPECT_FALSE(IsConnectionError(MakeTransportError("GET", "http://127.0.0.1:9/", "dial tcp: refused", refused, 7)));
  EXPECT_FALSE(IsConnectionError(refused));
}

}  // namespace
}  // namespace cloud::platform::http
