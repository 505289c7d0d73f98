// A RemoteAttestation gRPC server for tests: one implementation served under the full service
// name on one address, shut down when it goes.
//
// Test code; create and destroy it on one thread (the server runs its own).
#pragma once

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

#include <memory>
#include <string>

#include "offline/external/attest/proto/grpc_server.h"
#include "offline/external/attest/proto/service.h"

namespace offline::external::attest::proto {

class TestServer {
 public:
  // Serves `impl` (which must outlive this) on `address`, "host:port"; port 0 picks a free one.
  // An address that another server already serves is not served (serving() is false): gRPC
  // would otherwise share the port with it silently and split the calls between the two.
  TestServer(GrpcRemoteAttestationServer* impl, const std::string& address) {
    grpc::ServerBuilder builder;
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    service_ = RegisterRemoteAttestationServerWithServiceRenamed(builder, impl, std::string(kFullServiceName));
    builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &port_);
    server_ = builder.BuildAndStart();
  }
  ~TestServer() {
    if (server_) server_->Shutdown();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // False when the address could not be served.
  bool serving() const { return server_ != nullptr; }
  int port() const { return port_; }

 private:
  std::unique_ptr<grpc::Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace offline::external::attest::proto
