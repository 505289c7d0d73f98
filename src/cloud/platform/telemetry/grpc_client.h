// The gRPC client side of the telemetry API: a client interceptor that drives a StatsHandler
// (telemetry.h) for every call of a channel, and the binding that tells interceptors which
// base::Context a call runs in.
//
// gRPC's ClientContext carries no base::Context, so the code that starts a call binds one to it
// for the call's lifetime:
//
//   ::grpc::ClientContext call;
//   telemetry::CallContextBinding bound(call, ctx);
//   ... stub->Method(&call, request, &reply) ...
//
// Interceptors then find it with CallContextOf (base::Background() for an unbound call). The
// stats-handler interceptor calls TagRPC when the call sends its first metadata and keeps the
// context it returns for the call's later events; the end event carries the call's status as a
// base::grpcstatus error (empty for OK). A call that is torn down without a status ends as
// cancelled, so its span is never left open.
//
// Everything here may be used from any thread.
#pragma once

#include <memory>

#include "base/context.h"
#include "cloud/platform/telemetry/telemetry.h"

namespace grpc {
class ClientContext;
namespace experimental {
class ClientInterceptorFactoryInterface;
}
}  // namespace grpc

namespace cloud::platform::telemetry {

// Binds `ctx` to `call` until destroyed. One binding per ClientContext at a time.
class CallContextBinding {
 public:
  CallContextBinding(const ::grpc::ClientContext& call, base::ContextPtr ctx);
  ~CallContextBinding();
  CallContextBinding(const CallContextBinding&) = delete;
  CallContextBinding& operator=(const CallContextBinding&) = delete;

 private:
  const ::grpc::ClientContext* call_;
};

// The context bound to `call`, or base::Background().
base::ContextPtr CallContextOf(const ::grpc::ClientContext* call);

// An interceptor factory whose interceptors report each call of a channel to `handler`.
std::shared_ptr<::grpc::experimental::ClientInterceptorFactoryInterface> NewStatsHandlerInterceptor(
    std::shared_ptr<StatsHandler> handler);

}  // namespace cloud::platform::telemetry
