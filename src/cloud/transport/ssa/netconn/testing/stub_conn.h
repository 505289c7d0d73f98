// Test support: the part of a connection that in-memory fakes share. Close, the addresses and
// the deadline setters do nothing and succeed; a fake supplies Read and Write.
#pragma once

#include "cloud/transport/ssa/netconn/netconn.h"

namespace cloud::transport::ssa::netconn::testing {

class StubConn : public Conn {
 public:
  base::Error Close() override { return base::Error(); }
  std::string LocalAddr() const override { return ""; }
  std::string RemoteAddr() const override { return ""; }
  base::Error SetDeadline(std::optional<base::TimePoint>) override { return base::Error(); }
  base::Error SetReadDeadline(std::optional<base::TimePoint>) override { return base::Error(); }
  base::Error SetWriteDeadline(std::optional<base::TimePoint>) override { return base::Error(); }
};

}  // namespace cloud::transport::ssa::netconn::testing
