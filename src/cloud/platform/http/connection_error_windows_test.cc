/*
 * Pins down the Windows behavior: a refused connection is never classified as a connection error,
 * whether built by hand or met by a real transport. The error must still carry a usable errno for
 * other callers.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/os/socket.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/loopback_server.h"

namespace cloud::platform::http {
namespace {

TEST(ConnectionErrorTest, NeverAskedForOnWindows) {
  // Checked both as the cause of a transport error and bare, so the answer does not depend on
  // wrapping.
  const base::Error refused = base::os::SocketError::Of(base::os::SocketErrc::kConnectionRefused).ToError();
  EXPECT_FALSE(IsConnectionError(MakeTransportError("GET", "http://127.0.0.1:9/", "dial tcp: refused", refused, 7)));
  EXPECT_FALSE(IsConnectionError(refused));
}

TEST(ConnectionErrorTest, ARefusedRoundTripCarriesItsErrnoMeaningAndIsNone) {
  Transport transport(TransportOptions{.proxy = nullptr});
  auto req = NewRequest(base::Background(), "GET", "http://127.0.0.1:" + std::to_string(cloud::testing::ClosedPort()) + "/");
  ASSERT_TRUE(req) << req.error().message();
  auto resp = transport.RoundTrip(*req);
  ASSERT_FALSE(resp);
  // curl reports Winsock's number; the error carries the errno meaning of it.
  const auto* sys = base::As<base::SystemError>(resp.error());
  // Fatal on null because the next line dereferences the detail.
  ASSERT_NE(sys, nullptr) << resp.error().message();
  EXPECT_EQ(sys->errno_value, ECONNREFUSED) << resp.error().message();
  EXPECT_FALSE(IsConnectionError(resp.error())) << resp.error().message();
}

}  // namespace
}  // namespace cloud::platform::http
