// Test support: an in-process legacy secure session agent on a loopback port.
//
// It serves "ssa.proto.SSAService/SetUpSession" with the real gRPC server (plaintext). Each
// stream gets a session from the test's factory, which answers its requests in turn; every
// request is kept for the test to inspect. Two kinds of session come with it: one answering
// from a script, and one that runs a real OpenSSL TLS 1.3 client over memory BIOs, taking the
// peer's bytes from `in_bytes`, handing its own back as `out_frames` and reporting its traffic
// secrets in the session result. Methods are safe from any thread; waits are bounded by
// kEventWait.
#pragma once

#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/transport/ssa/proto/ssa.pb.h"
#include "cloud/transport/ssa/testing/fake_agent.h"

namespace cloud::transport::ssa::testing::legacy {

// What the agent does with one request: answer it (or not), then end the stream (or not).
struct LegacyReply {
  std::optional<::ssa::proto::SessionResp> resp;
  std::optional<grpc::Status> end;
};

class LegacySession {
 public:
  virtual ~LegacySession() = default;
  // The reply to the stream's request number `index` (from 0).
  virtual LegacyReply Answer(int index, const ::ssa::proto::SessionReq& req) = 0;
};

class LegacyAgent {
 public:
  using SessionFactory = std::function<std::unique_ptr<LegacySession>()>;
  explicit LegacyAgent(SessionFactory factory);
  ~LegacyAgent();
  LegacyAgent(const LegacyAgent&) = delete;
  LegacyAgent& operator=(const LegacyAgent&) = delete;

  std::string address() const;
  std::vector<::ssa::proto::SessionReq> requests() const;
  bool AwaitHalfCloses(int n) const;

 private:
  class Service;
  friend class Service;
  SessionFactory factory_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<::ssa::proto::SessionReq> requests_;  // guarded by mu_, like half_closes_
  int half_closes_ = 0;
};

// A session answering request `index` with script(index, request).
std::unique_ptr<LegacySession> ScriptedSession(std::function<LegacyReply(int, const ::ssa::proto::SessionReq&)> script);

// What the OpenSSL-driven session reports beside the handshake's own values.
struct OpenSslSessionOptions {
  LocalCa ca;  // the client trusts it
  // The local identity of the result (and, when set, named in every answer).
  ::ssa::proto::Identity local_identity;
  bool name_identity_in_answers = false;
  std::uint64_t connection_id = 77;
};
// A client-side session: the peer's bytes go into an OpenSSL TLS 1.3 client over memory BIOs,
// limited to the suites of client_start; bytes it did not need are reported as not consumed.
// A failed handshake answers with status code 1 and OpenSSL's errors as details.
std::unique_ptr<LegacySession> OpenSslClientSession(OpenSslSessionOptions options);

}  // namespace cloud::transport::ssa::testing::legacy
