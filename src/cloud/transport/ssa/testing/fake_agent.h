// Test support: an in-process second-generation secure session agent on a loopback port.
//
// It serves "ssa.proto.v2.SSAService/SetUpSession" with the real gRPC server, plaintext or
// with the given server credentials, and keeps every request as it came off the wire (so tests
// can see which fields were sent) beside its parsed form. Each request is answered by the
// test's handler. Its methods are safe from any thread; waits are for events, bounded by
// `kEventWait` so that a broken test fails instead of hanging.
#pragma once

#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/transport/ssa/proto/v2/ssa.grpc.pb.h"

namespace cloud::transport::ssa::testing {

inline constexpr std::chrono::seconds kEventWait{20};

// What the agent does with one request: answer it (or not), then end the stream (or not).
struct AgentReply {
  std::optional<::ssa::proto::v2::SessionResp> resp;
  std::optional<grpc::Status> end;
};

class FakeAgent {
 public:
  using Handler = std::function<AgentReply(const ::ssa::proto::v2::SessionReq&)>;

  // Serves on 127.0.0.1 at a free port; `creds` null means plaintext. Without a handler every
  // request gets a SessionResp whose status has code 0.
  explicit FakeAgent(std::shared_ptr<grpc::ServerCredentials> creds = nullptr, Handler handler = nullptr);
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  // "127.0.0.1:<port>".
  std::string address() const;

  struct Request {
    std::string wire;  // the bytes as received
    ::ssa::proto::v2::SessionReq parsed;
  };
  std::vector<Request> requests() const;
  int streams_opened() const;
  int half_closes() const;
  int cancellations() const;
  int streams_done() const;

  // Wait (in real time, at most kEventWait) until the count reaches `n`; false on time-out.
  bool AwaitRequests(std::size_t n) const;
  bool AwaitHalfCloses(int n) const;
  bool AwaitCancellations(int n) const;
  bool AwaitStreamsDone(int n) const;

 private:
  class Session;
  class Service;
  AgentReply Answer(const std::string& wire);
  bool Await(const std::function<bool()>& done) const;

  Handler handler_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Request> requests_;  // guarded by mu_, like the counts
  int opened_ = 0, half_closes_ = 0, cancellations_ = 0, done_ = 0;
};

// A certificate authority and an agent certificate for 127.0.0.1 and localhost, made with the
// openssl command in a fresh directory; empty texts when openssl failed.
struct LocalCa {
  std::string ca_pem;
  std::string agent_cert_pem;
  std::string agent_key_pem;
};
LocalCa MakeLocalCa();

// Server credentials for the agent certificate of `ca`.
std::shared_ptr<grpc::ServerCredentials> AgentTlsCredentials(const LocalCa& ca);
// Client credentials that trust only `ca`.
std::shared_ptr<::grpc::ChannelCredentials> ClientTlsCredentials(const LocalCa& ca);

}  // namespace cloud::transport::ssa::testing
