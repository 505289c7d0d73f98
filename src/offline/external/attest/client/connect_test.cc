/*
 * Checks how the appliance's address is written and how the dial ends: with a ready channel when a
 * server listens, or with the context's own error behind a fixed prefix. The servers and dials use
 * random loopback addresses, because the port cannot vary. A fake clock stands in for the
 * deadline, so that no test sits through 30 real seconds.
 */
#include "offline/external/attest/client/connect.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <thread>

#include "offline/external/attest/client/loopback_for_test.h"

namespace offline::external::attest::client {
namespace {

TEST(TargetTest, AddsThePortAndBracketsIPv6) {
  struct Case {
    const char* ip;
    const char* want;
  } cases[] = {
      {"169.254.20.1", "169.254.20.1:8081"},
      {"10.0.0.5", "10.0.0.5:8081"},
      {"appliance.local", "appliance.local:8081"},
      {"fe80::1", "[fe80::1]:8081"},
      {"::1", "[::1]:8081"},
      {"[::1]", "[::1]:8081"},
      {"", ":8081"},
  };
  for (const Case& c : cases) EXPECT_EQ(Target(c.ip), c.want) << c.ip;
}

TEST(ClientConnTest, ConnectsToAListeningServer) {
  grpc::CallbackGenericService no_methods;  // a server needs one service to start
  std::unique_ptr<grpc::Server> server;
  std::string ip;
  // BuildAndStart returns null when the port is already taken on the drawn address, so each try
  // draws another one.
  for (int tries = 0; !server && tries < 10; ++tries) {
    ip = RandomLoopbackAddress();
    grpc::ServerBuilder builder;
    builder.RegisterCallbackGenericService(&no_methods);
    builder.AddListeningPort(Target(ip), grpc::InsecureServerCredentials());
    server = builder.BuildAndStart();
  }
  ASSERT_NE(server, nullptr);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(30));
  auto channel = ClientConn(ctx, Target(ip));
  ASSERT_TRUE(channel.has_value()) << channel.error().message();
  // Passing false only reads the state; true would ask an idle channel to connect and blur what
  // ClientConn had achieved.
  EXPECT_EQ((*channel)->GetState(false), GRPC_CHANNEL_READY);
  cancel();
  server->Shutdown();
}

// Nothing listens at a fresh random address: the dial keeps trying until the deadline passes.
TEST(ClientConnTest, EndedContextGivesItsErrorWithThePrefix) {
  auto fake = std::make_shared<base::FakeClock>();
  auto [expiring, cancel_expiring] = base::WithTimeout(base::Background(fake), std::chrono::seconds(30));
  base::Result<std::shared_ptr<grpc::Channel>> late;
  const std::string ip = RandomLoopbackAddress();
  std::thread dial([&, ctx = expiring] { late = ClientConn(ctx, Target(ip)); });
  // The order of this and the dial's start does not matter: a dial that starts later finds the
  // context ended, and one already waiting sees it after its current step of at most 100 ms.
  fake->Advance(std::chrono::seconds(30));
  // The join must come before `late` is read, since the thread writes it without a lock.
  dial.join();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "connecting to the appliance: context deadline exceeded");

  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  auto stopped = ClientConn(cancelled, Target(ip));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "connecting to the appliance: context canceled");
  cancel_expiring();
}

}  // namespace
}  // namespace offline::external::attest::client
