#include "cloud/transport/ssa/stream/stream.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include <atomic>
#include <thread>

#include "base/env.h"
#include "base/eof.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "base/status/code.h"
#include "base/status/status.h"
#include "cloud/transport/ssa/proto/v2/ssa.grpc.pb.h"
#include "cloud/transport/ssa/service/service.h"

namespace cloud::transport::ssa::stream {
namespace {

namespace pb = ::ssa::proto::v2;

constexpr base::Duration kDefaultTimeout = std::chrono::seconds(6);
// How long one wait for the connection's next state lasts before the context is looked at again.
constexpr auto kStateWaitStep = std::chrono::milliseconds(50);

// The real-time equivalent of the context's deadline (the context may run on a fake clock).
std::optional<std::chrono::system_clock::time_point> RealDeadline(const base::ContextPtr& ctx) {
  auto deadline = ctx->Deadline();
  if (!deadline) return std::nullopt;
  return std::chrono::system_clock::now() + (*deadline - ctx->clock()->Now());
}

// Waits until the connection is ready. Like a fail-fast call, it gives up as soon as the
// connection fails instead of waiting for a reconnection.
base::Error AwaitReady(const base::ContextPtr& ctx, grpc::Channel& channel, const std::string& address) {
  for (;;) {
    if (base::Error err = ctx->Err()) return err;
    grpc_connectivity_state state = channel.GetState(/*try_to_connect=*/true);
    switch (state) {
      case GRPC_CHANNEL_READY:
        return base::Error();
      case GRPC_CHANNEL_TRANSIENT_FAILURE:
        return base::status::Error(base::status::kUnavailable,
                                   base::Sprintf("connection to the agent at %s failed", address));
      case GRPC_CHANNEL_SHUTDOWN:
        return base::status::Error(base::status::kUnavailable,
                                   base::Sprintf("connection to the agent at %s is shut down", address));
      case GRPC_CHANNEL_IDLE:
      case GRPC_CHANNEL_CONNECTING:
        break;
    }
    auto until = std::chrono::system_clock::now() + kStateWaitStep;
    if (auto deadline = RealDeadline(ctx); deadline && *deadline < until) until = *deadline;
    channel.WaitForStateChange(state, until);
  }
}

// The client side of one "SetUpSession" call, in a gRPC call context of its own.
class GrpcStream final : public SSAStream {
 public:
  GrpcStream(base::ContextPtr ctx, std::shared_ptr<grpc::Channel> channel)
      : ctx_(std::move(ctx)), stub_(std::move(channel)) {
    if (auto deadline = RealDeadline(ctx_)) call_.set_deadline(*deadline);
    rw_ = stub_.SetUpSession(&call_);
    // Cancels the call when the context ends; released when the stream goes.
    auto [watch, release] = base::WithCancel(ctx_);
    release_ = std::move(release);
    watcher_ = std::thread([this, watch = watch] {
      std::ignore = watch->WaitDone();  // why it ended does not matter here
      if (!closing_.load()) call_.TryCancel();
    });
  }

  ~GrpcStream() override {
    closing_.store(true);
    release_();
    watcher_.join();
    call_.TryCancel();
    if (!finished_) std::ignore = rw_->Finish();
  }

  base::Error Send(const pb::SessionReq& req) override {
    if (rw_->Write(req)) return base::Error();
    return Ended("send on the agent stream");
  }

  base::Result<pb::SessionResp> Recv() override {
    pb::SessionResp resp;
    if (rw_->Read(&resp)) return resp;
    if (!finished_) {
      grpc::Status status = rw_->Finish();
      finished_ = true;
      if (status.ok()) {
        end_ = base::kErrEOF;
      } else {
        end_ = base::status::Error(static_cast<base::status::Code>(status.error_code()), status.error_message());
      }
    }
    if (base::Error err = ctx_->Err()) return base::Fail(err);
    return base::Fail(end_);
  }

  base::Error CloseSend() override {
    if (rw_->WritesDone()) return base::Error();
    return Ended("half-close of the agent stream");
  }

 private:
  // The error of a send-side operation on a call that has ended.
  base::Error Ended(std::string_view what) const {
    if (base::Error err = ctx_->Err()) return err;
    return base::Errorf("ssa: %s: %w", what, base::kErrEOF);
  }

  const base::ContextPtr ctx_;
  pb::SSAService::Stub stub_;
  grpc::ClientContext call_;
  std::unique_ptr<grpc::ClientReaderWriter<pb::SessionReq, pb::SessionResp>> rw_;
  bool finished_ = false;  // Finish has been called; end_ is how the call ended
  base::Error end_;
  std::atomic<bool> closing_{false};
  base::CancelFunc release_;
  std::thread watcher_;
};

}  // namespace

base::Result<std::unique_ptr<SSAStream>> CreateStream(const base::ContextPtr& ctx, const std::string& address,
                                                      const std::shared_ptr<grpc::ChannelCredentials>& creds,
                                                      const StreamFactory& factory) {
  if (factory) return factory(ctx, address);
  auto channel = service::Dial(ctx, address, creds);
  if (!channel) return base::Fail(channel.error());
  if (base::Error err = AwaitReady(ctx, **channel, address)) return base::Fail(err);
  return std::unique_ptr<SSAStream>(std::make_unique<GrpcStream>(ctx, *channel));
}

base::Duration GetSSATimeout() {
  const std::optional<std::string> text = base::LookupEnv(kTimeoutEnvVar);
  if (!text) return kDefaultTimeout;
  auto timeout = base::flag::ParseDuration(*text);
  return timeout ? *timeout : kDefaultTimeout;
}

}  // namespace cloud::transport::ssa::stream
