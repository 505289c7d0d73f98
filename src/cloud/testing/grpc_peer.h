// GRPCPeer: testing/cloud/grpc_server.py, a grpcio server on 127.0.0.1 that accepts every unary
// method, records each call's metadata as it arrived and answers OK (echoing the request) or,
// for methods ending in "/NotFound" or "/NotFoundInfo" (the latter with an ErrorInfo in the
// status details), NOT_FOUND. Plaintext, TLS with the TestCA server certificate, or TLS that
// requires a TestCA client certificate.
//
//   auto peer = cloud::testing::GRPCPeer::Start({.tls = true}).value();
//   grpc::ClientContext ctx;
//   grpc::Status st = cloud::testing::CallUnary(channel_to(peer->address()), "/test.Echo/Ping", ctx);
//   peer->Calls()[0].Values("authorization") == {"Bearer ..."}
//
// Destroying the peer kills the server. One thread uses a peer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace e2e {
class Child;
}
namespace grpc {
class Channel;
class ClientContext;
class Status;
}  // namespace grpc

namespace cloud::testing {

struct GRPCCall {
  std::string method;
  std::vector<std::pair<std::string, std::string>> metadata;  // as received; binary values base64
  std::optional<std::string> client_cn;                       // the client certificate's common name
  std::string outcome;                                        // "OK" or "NOT_FOUND"

  std::vector<std::string> Values(const std::string& key) const;
};

class GRPCPeer {
 public:
  struct Config {
    bool tls = false;
    // With tls: the handshake requires a client certificate issued by the TestCA.
    bool require_client_cert = false;
  };
  static base::Result<std::unique_ptr<GRPCPeer>> Start(Config config);
  ~GRPCPeer();
  GRPCPeer(const GRPCPeer&) = delete;
  GRPCPeer& operator=(const GRPCPeer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string address() const;
  // The calls recorded so far, in the order they were answered.
  std::vector<GRPCCall> Calls() const;

 private:
  GRPCPeer() = default;
  std::unique_ptr<e2e::Child> child_;
  std::string dir_;
  int port_ = 0;
};

// One unary call of `method` with an empty message on `channel` under `ctx`.
::grpc::Status CallUnary(const std::shared_ptr<::grpc::Channel>& channel, const std::string& method,
                         ::grpc::ClientContext& ctx);

}  // namespace cloud::testing
