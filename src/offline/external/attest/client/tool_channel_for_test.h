// Peers and callers for tests of the tool's channel to the appliance: a gRPC server on gRPC's
// default policy that holds its calls, and the tool's own client on the tool's channel. Test
// code, compiled into the tests that include it.
#pragma once

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "offline/external/attest/client/connect.h"
#include "offline/external/attest/client/loopback_for_test.h"
#include "offline/external/attest/client/run.h"
#include "offline/external/attest/proto/client.h"
#include "offline/external/attest/proto/service.h"

namespace offline::external::attest::client {

// A gRPC server with gRPC's default options (no keepalive policy of its own) on a random
// loopback address, which answers every call with an empty message once it has held the call
// for `hold`, or at once when the server goes away.
class HoldingServer final : public grpc::CallbackGenericService {
 public:
  explicit HoldingServer(base::Duration hold) : hold_(hold) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort(ip_ + ":0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterCallbackGenericService(this);
    server_ = builder.BuildAndStart();
  }
  ~HoldingServer() override {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : holders_) t.join();
    if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  }

  bool started() const { return server_ != nullptr && port_ != 0; }
  const std::string& ip() const { return ip_; }
  int port() const { return port_; }
  std::string target() const { return ip_ + ":" + std::to_string(port_); }

  // Blocks until a call has arrived.
  void AwaitCall() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return calls_ > 0; });
  }

 private:
  class Reactor final : public grpc::ServerGenericBidiReactor {
   public:
    explicit Reactor(HoldingServer* server) : server_(server), response_(&empty_, 1) { StartRead(&request_); }
    void OnReadDone(bool ok) override {
      if (!ok) return Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
      server_->Hold([this] { StartWriteAndFinish(&response_, {}, grpc::Status::OK); });
    }
    void OnDone() override { delete this; }

   private:
    HoldingServer* const server_;
    grpc::Slice empty_;
    grpc::ByteBuffer request_, response_;
  };

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    return new Reactor(this);
  }

  void Hold(std::function<void()> answer) {
    std::lock_guard lock(mu_);
    ++calls_;
    changed_.notify_all();
    holders_.emplace_back([this, answer = std::move(answer)] {
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, hold_, [&] { return released_; });
      lock.unlock();
      answer();
    });
  }

  const base::Duration hold_;
  const std::string ip_ = RandomLoopbackAddress();
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::mutex mu_;
  std::condition_variable changed_;
  int calls_ = 0;          // guarded by mu_
  bool released_ = false;  // guarded by mu_
  std::vector<std::thread> holders_;
};

// The tool's client on the tool's channel to `target` (ClientConn, within the tool's time for
// the connect), and its calls.
struct ToolChannel {
  explicit ToolChannel(const std::string& target) {
    auto [connect_ctx, cancel] = base::WithTimeout(base::Background(), RunSettings{}.connect_timeout);
    auto channel = ClientConn(connect_ctx, target);
    cancel();
    if (!channel) {
      dial_error = channel.error();
      return;
    }
    client = proto::NewRemoteAttestationClient(*channel, std::string(proto::kFullServiceName));
  }
  // One call under `ctx`: its error, or none.
  base::Error Call(const base::ContextPtr& ctx) const {
    auto answer = client->StateInformation(ctx, {});
    return answer ? base::Error() : answer.error();
  }
  // One call that must be answered `within`.
  base::Error Call(base::Duration within) const {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), within);
    base::Error err = Call(ctx);
    cancel();
    return err;
  }

  base::Error dial_error;
  std::unique_ptr<proto::RemoteAttestationClient> client;
};

}  // namespace offline::external::attest::client
