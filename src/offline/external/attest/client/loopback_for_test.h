// Loopback addresses for tests of the tool, whose appliance port is fixed at 8081.
//
// Concurrent test runs (several checkouts on one machine) would collide on fixed addresses, so
// each call draws a random address in 127.1.0.0 - 127.254.255.255, away from the 127.0.0.N
// addresses that fixed fixtures use. Any thread.
#pragma once

#include <random>
#include <string>

namespace offline::external::attest::client {

inline std::string RandomLoopbackAddress() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<int> second(1, 254), third(0, 255), fourth(1, 254);
  return "127." + std::to_string(second(gen)) + "." + std::to_string(third(gen)) + "." +
         std::to_string(fourth(gen));
}

}  // namespace offline::external::attest::client
