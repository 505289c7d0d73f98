// For tests: the security protocol "test" as the dial finds it in the security tables. Its
// handshake exchanges one authentication message each way (the client's names the protocol and
// the channel's target, the server answers with the session id), so that a test sees the
// handshake on the wire; frames are signed and encrypted as TestAuth does. Never linked into the
// tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/conn/security.h"
#include "rpc/testing/test_auth.h"

namespace rpc::testing {

class TestProtocolAuth final : public TestAuth {
 public:
  static constexpr const char* kName = "test";
  static constexpr const char* kNextProtocol = "test-next";
  static constexpr int kPSPVersion = 3;

  TestProtocolAuth();
  base::Error ClientHandshake(AuthIO& io) override;
  base::Error ServerHandshake(AuthIO& io) override;
  std::string NextProtocol() override { return kNextProtocol; }
};

// Enters "test" in the process-wide security tables with `versions` (all enabled), version N
// advertising the security info "test-vN"; restores the former tables when destroyed.
class ScopedTestProtocol {
 public:
  explicit ScopedTestProtocol(std::vector<std::uint32_t> versions = {2, 1});
  ~ScopedTestProtocol();
  ScopedTestProtocol(const ScopedTestProtocol&) = delete;
  ScopedTestProtocol& operator=(const ScopedTestProtocol&) = delete;

 private:
  SecurityTables saved_;
};

}  // namespace rpc::testing
