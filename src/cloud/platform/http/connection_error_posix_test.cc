/*
 * Checks which errors count as connection failures, first with errors built by hand, then with one
 * from a real transport. The table varies where the errno sits in the chain and includes errors
 * that have none.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/format.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/loopback_server.h"

namespace cloud::platform::http {
namespace {

TEST(ConnectionErrorTest, ARefusedOrResetConnectionAlongTheChain) {
  const struct {
    const char* name;
    base::Error err;
    bool want;
  } cases[] = {
      {"refused, in a transport error",
       MakeTransportError("GET", "http://127.0.0.1:9/", "dial tcp 127.0.0.1:9: connection refused",
                          base::MakeSystemError(ECONNREFUSED), 7),
       true},
      {"reset, wrapped", base::Errorf("read: %w", base::MakeSystemError(ECONNRESET)), true},
      {"another system error", base::MakeSystemError(EPIPE), false},
      {"the text alone", base::Error("connection refused"), false},
      {"a failed lookup", MakeTransportError("GET", "http://h.invalid/", "lookup h.invalid: no such host"), false},
      {"none", base::Error(), false},
  };
  // The same words without a system error must not match, and an empty error ends the walk at
  // once, giving false.
  for (const auto& c : cases) EXPECT_EQ(IsConnectionError(c.err), c.want) << c.name;
}

TEST(ConnectionErrorTest, ARefusedRoundTripIsOne) {
  Transport transport(TransportOptions{.proxy = nullptr});
  // ClosedPort supplies a loopback port for the connection to be refused on; the null proxy option
  // keeps proxy settings out of it.
  auto req = NewRequest(base::Background(), "GET", "http://127.0.0.1:" + std::to_string(cloud::testing::ClosedPort()) + "/");
  ASSERT_TRUE(req) << req.error().message();
  auto resp = transport.RoundTrip(*req);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(IsConnectionError(resp.error())) << resp.error().message();
}

}  // namespace
}  // namespace cloud::platform::http
