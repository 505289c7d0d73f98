/*
 * Takes the constructor slot from empty to filled and back to empty, and checks in between the
 * route answers that a connection gets through its support.
 */
#include "rpc/observability/policy/rpcpsp/rpcpsp.h"

#include <gtest/gtest.h>

namespace rpc::observability::policy::rpcpsp {
namespace {

class RoutesBelowTen final : public ClientSupport {
 public:
  base::Result<bool> HasPSPRoute(base::os::SocketHandle n) const override {
    // Negative sockets fail instead of answering false, so the test can tell an error from a
    // missing route.
    if (n < 0) return base::Fail(base::Error("no such route table"));
    return n < 10;
  }
};

TEST(RpcpspTest, ConstructorSlotAndRouteChecks) {
  // The slot is process-wide, so this holds only while nothing has registered a constructor
  // earlier in the process.
  auto none = NewClientSupport();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "psp client support not registered");

  RegisterClientSupportConstructor(
      []() -> base::Result<std::shared_ptr<const ClientSupport>> { return std::make_shared<RoutesBelowTen>(); });
  auto support = NewClientSupport();
  ASSERT_TRUE(support);
  const ClientData data{1, *support};
  EXPECT_TRUE(data.CheckPSPRoute(3));
  EXPECT_FALSE(data.CheckPSPRoute(12));
  // The lookup fails for -1 and CheckPSPRoute turns that into false, the same answer as for 12;
  // HasPSPRoute still gives the error.
  EXPECT_FALSE(data.CheckPSPRoute(-1));
  EXPECT_EQ(data.HasPSPRoute(-1).error().message(), "no such route table");

  RegisterClientSupportConstructor(nullptr);
  EXPECT_FALSE(NewClientSupport());
}

}  // namespace
}  // namespace rpc::observability::policy::rpcpsp
