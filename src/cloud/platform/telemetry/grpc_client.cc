/*
 * Turns the interception hooks of each gRPC client call into StatsHandler events. The factory
 * makes one interceptor per call; its first reported hook looks up the bound context, tags it and
 * sends the begin event, and later hooks report in the tagged context until the status arrives.
 * Bindings live in one process-wide table keyed by the address of the ClientContext, so a binding
 * has to be in place before the call's first hook runs and must not outlive the call object.
 */
#include "cloud/platform/telemetry/grpc_client.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_interceptor.h>
#include <grpcpp/support/status.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/grpcstatus/grpcstatus.h"

namespace cloud::platform::telemetry {
namespace {

using ::grpc::experimental::ClientInterceptorFactoryInterface;
using ::grpc::experimental::ClientRpcInfo;
using ::grpc::experimental::InterceptionHookPoints;
using ::grpc::experimental::InterceptorBatchMethods;

// The keys are used as addresses only and are never dereferenced here; a stale entry would be
// found by a later call that reuses the same address.
struct Bindings {
  std::mutex mu;
  std::unordered_map<const ::grpc::ClientContext*, base::ContextPtr> contexts;
};

// Built on first use and never destroyed, so bindings and lookups still work while other static
// objects are being torn down at exit.
Bindings& B() {
  static auto* const bindings = new Bindings();
  return *bindings;
}

class StatsInterceptor final : public ::grpc::experimental::Interceptor {
 public:
  StatsInterceptor(std::shared_ptr<StatsHandler> handler, ClientRpcInfo* info)
      : handler_(std::move(handler)), method_(info->method() != nullptr ? info->method() : ""),
        call_(info->client_context()) {}

  // Balances the begin event when no status was ever observed. A call that never reached a
  // reported hook was not tagged, so it gets no end event either.
  ~StatsInterceptor() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (tagged_ && !ended_) {
      handler_->HandleRPC(ctx_, {RPCStats::Kind::kEnd,
                                 base::grpcstatus::StatusError(static_cast<int>(::grpc::StatusCode::CANCELLED),
                                                               "the call ended without a status")});
    }
  }

  // Proceed runs after the lock is released, since mu_ is not recursive and another hook of this
  // call on the same thread would deadlock. It also runs once the call has ended, because the
  // batch would otherwise never continue.
  void Intercept(InterceptorBatchMethods* methods) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!ended_) Observe(methods);
    }
    methods->Proceed();
  }

 private:
  // REQUIRES: mu_ held.
  void Tag() {
    if (tagged_) return;
    tagged_ = true;
    ctx_ = handler_->TagRPC(CallContextOf(call_), {method_});
    handler_->HandleRPC(ctx_, {RPCStats::Kind::kBegin, {}});
  }

  // REQUIRES: mu_ held.
  void Observe(InterceptorBatchMethods* methods) {
    auto at = [methods](InterceptionHookPoints point) { return methods->QueryInterceptionHookPoint(point); };
    if (at(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
      Tag();
      handler_->HandleRPC(ctx_, {RPCStats::Kind::kOutHeader, {}});
    }
    if (at(InterceptionHookPoints::PRE_SEND_MESSAGE)) {
      Tag();
      handler_->HandleRPC(ctx_, {RPCStats::Kind::kOutPayload, {}});
    }
    if (at(InterceptionHookPoints::POST_RECV_INITIAL_METADATA)) {
      Tag();
      handler_->HandleRPC(ctx_, {RPCStats::Kind::kInHeader, {}});
    }
    if (at(InterceptionHookPoints::POST_RECV_MESSAGE)) {
      Tag();
      handler_->HandleRPC(ctx_, {RPCStats::Kind::kInPayload, {}});
    }
    if (at(InterceptionHookPoints::POST_RECV_STATUS)) {
      Tag();
      handler_->HandleRPC(ctx_, {RPCStats::Kind::kInTrailer, {}});
      base::Error err;
      // A missing status is treated like OK: err stays empty and the end event reports success.
      if (const ::grpc::Status* status = methods->GetRecvStatus(); status != nullptr && !status->ok()) {
        err = base::grpcstatus::StatusError(static_cast<int>(status->error_code()), status->error_message(),
                                            status->error_details());
      }
      // From here on Intercept skips Observe and the destructor stays silent, which keeps the end
      // event to one per call.
      ended_ = true;
      handler_->HandleRPC(ctx_, {RPCStats::Kind::kEnd, std::move(err)});
    }
  }

  const std::shared_ptr<StatsHandler> handler_;
  const std::string method_;
  const ::grpc::ClientContext* const call_;
  std::mutex mu_;  // guards the fields below; the hooks of one call may run on several threads
  base::ContextPtr ctx_;
  bool tagged_ = false;
  bool ended_ = false;
};

class StatsInterceptorFactory final : public ClientInterceptorFactoryInterface {
 public:
  explicit StatsInterceptorFactory(std::shared_ptr<StatsHandler> handler) : handler_(std::move(handler)) {}
  ::grpc::experimental::Interceptor* CreateClientInterceptor(ClientRpcInfo* info) override {
    // gRPC takes ownership of the returned pointer; the handler is shared by all interceptors of
    // the channel.
    return new StatsInterceptor(handler_, info);
  }

 private:
  const std::shared_ptr<StatsHandler> handler_;
};

}  // namespace

CallContextBinding::CallContextBinding(const ::grpc::ClientContext& call, base::ContextPtr ctx) : call_(&call) {
  std::lock_guard<std::mutex> lock(B().mu);
  // Assignment replaces an earlier entry for the same call, and either destructor would then erase
  // it, hence one binding at a time.
  B().contexts[call_] = std::move(ctx);
}

CallContextBinding::~CallContextBinding() {
  std::lock_guard<std::mutex> lock(B().mu);
  B().contexts.erase(call_);
}

base::ContextPtr CallContextOf(const ::grpc::ClientContext* call) {
  {
    std::lock_guard<std::mutex> lock(B().mu);
    // A null context counts as unbound, so callers always get one they can use. The pointer is
    // copied while the lock is held.
    if (auto it = B().contexts.find(call); it != B().contexts.end() && it->second != nullptr) return it->second;
  }
  return base::Background();
}

std::shared_ptr<ClientInterceptorFactoryInterface> NewStatsHandlerInterceptor(std::shared_ptr<StatsHandler> handler) {
  return std::make_shared<StatsInterceptorFactory>(std::move(handler));
}

}  // namespace cloud::platform::telemetry
