#include "rpc/testing/call_dispatch.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "base/clock.h"
#include "base/executor/executor.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/status/errors.h"
#include "rpc/call.h"
#include "rpc/call_context.h"
#include "rpc/call_hooks.h"
#include "rpc/conn.h"
#include "rpc/dup_suppress.h"
#include "rpc/framing.h"
#include "rpc/observability/stats/rpcstats/connstatus.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/registry.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/server_response.h"
#include "rpc/service_desc.h"

namespace rpc::testing {
namespace {

namespace rs = rpcstatus;

// The counter kind of a received frame's type, or none for a type that is not counted.
std::optional<int> RequestKind(std::int32_t type) {
  switch (type) {
    case RPC_Request::REQUEST: return 0;
    case RPC_Request::HEALTH_CHECK: return 1;
    case RPC_Request::CANCEL_REQUEST: return 2;
    case RPC_Request::CHANNEL_OPTIONS: return 3;
    case RPC_Request::STREAM_MESSAGE: return 4;
    default: return std::nullopt;
  }
}

// The lowest wire level a method's server-required state admits; an unsettled state admits
// privacy only, so that a method never runs below what it may require.
SecurityLevel LowestAdmitted(SecState required) {
  switch (required) {
    case SecState::kNone: return SecurityLevel::kNone;
    case SecState::kIntegrity: return SecurityLevel::kIntegrity;
    default: return SecurityLevel::kPrivacy;
  }
}

base::status::Status StatusOfHandlerError(const base::Error& err) {
  auto [st, found] = base::status::FromError(err);
  if (found && !st.is_null()) return st;
  return base::status::Status(rs::RPCSpace(), rs::kServerError, err.message());
}

base::Duration Since(base::TimePoint start) {
  return std::chrono::duration_cast<base::Duration>(base::RealClock()->Now() - start);
}

// Makes the server call of a request frame with its decoded argument in `args`, or with its
// status set to why the method cannot run (and no `args`).
std::unique_ptr<Call> ServerCall(conn& c, const RPC_Request& hdr, const message& msg, bool insecureLoopback) {
  auto call = std::make_unique<Call>();
  // The connection outlives every call the dispatch makes on it: the dispatch waits for them.
  call->conn = std::shared_ptr<CallConn>(std::shared_ptr<CallConn>(), &c);
  call->remote_addr = c.raddr().address;
  call->remote_peer = c.auth().RemotePeer();
  call->start = base::RealClock()->Now();
  call->id = hdr.id();
  call->req = std::make_unique<RPC_Request>(hdr);
  call->setMethod(hdr.method());
  call->signed_ = msg.signed_;
  call->encrypted = msg.encrypted;
  call->wire_security_level = msg.wireSecurityLevel;
  call->request_format = call->response_format = hdr.payload_format();
  NewCallContext(*call, nullptr);
  if (hdr.has_deadline()) {
    call->ctx->SetDeadline(call->start + std::chrono::duration_cast<base::Duration>(
                                             std::chrono::duration<double>(hdr.deadline())));
  }
  call->svcd = LookupServiceDesc(call->service);
  call->md = call->svcd != nullptr ? FindMethodDesc(*call->svcd, call->method_name) : nullptr;
  if (call->md == nullptr || call->md->handler == nullptr || call->md->argument_type == nullptr) {
    std::ignore = call->setStatus(rs::kNoSuchMethod, base::Sprintf("no such method: %q", hdr.method()));
    return call;
  }
  const SecurityLevel lowest = LowestAdmitted(call->md->serverRequiredSecState());
  if (!insecureLoopback && msg.wireSecurityLevel < lowest) {
    std::ignore = call->setStatus(rs::kInsufficientSecurity,
                    base::Sprintf("%s requires %s; the request arrived with %s", hdr.method(),
                                  SecurityLevelName(lowest), SecurityLevelName(msg.wireSecurityLevel)));
    return call;
  }
  call->args.reset(call->md->argument_type->New());
  if (!call->args->ParseFromArray(msg.pay.data(), static_cast<int>(msg.pay.size()))) {
    call->args.reset();
    std::ignore = call->setStatus(rs::kClientError, base::Sprintf("cannot decode the %s argument", hdr.method()));
  }
  return call;
}

// Sends the call's final response and reports the end of the call.
void Finish(Call& call, const dupEntryPtr& dup, std::optional<base::ByteView> payload) {
  auto [buf, err] = sendResponse(call, dup, payload, Since(call.start), true, nullptr);
  if (err && base::log::V(2)) base::log::Infof("%v: final response: %v", call.String(), err);
  call.elapsed = Since(call.start);
  runHooks(call, hookServerFinished, buf != nullptr ? &buf->hd : nullptr);
}

void RunHandler(Call& call, const DispatchConfig& config, const dupEntryPtr& dup) {
  if (call.args != nullptr) {
    if (base::Error err = call.md->handler(config.server, call, *call.args)) {
      std::lock_guard lock(call.mu);
      call.status = StatusOfHandlerError(err);
      call.pay_value.reset();
    }
  }
  Finish(call, dup, std::nullopt);
}

void Serve(conn& c, RPC_Request hdr, MessagePtr msg, const DispatchConfig& config) {
  std::unique_ptr<Call> call = ServerCall(c, hdr, *msg, config.insecureLoopback);
  runHooks(*call, hookServerRequestReceived, &msg->hd);
  msg.reset();
  if (call->args == nullptr || !hdr.suppress_dups()) {
    RunHandler(*call, config, nullptr);
    return;
  }
  while (true) {
    auto [entry, first] = processDupTable().start(call->id);
    if (first) {
      RunHandler(*call, config, entry);
      return;
    }
    // A duplicate: the stored response when the first execution left one, else run again.
    if (std::optional<dupReplay> replay = processDupTable().await(entry)) {
      {
        std::lock_guard lock(call->mu);
        call->status = replay->Error;
      }
      Finish(*call, nullptr, base::ByteView(replay->Pay));
      return;
    }
  }
}

// The calls of one connection running on the background pool, which the dispatch waits for
// before it returns.
class CallsInFlight {
 public:
  void Start(std::function<void()> serve) {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    base::RunInBackground([this, serve = std::move(serve)]() mutable {
      serve();
      serve = nullptr;  // nothing of the call outlives the count
      std::lock_guard lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    });
  }
  void AwaitAll() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;  // guarded by mu_
};

}  // namespace

void DispatchCalls(conn& c, const DispatchConfig& config) {
  CallsInFlight calls;
  while (true) {
    RPC_Request hdr;
    readRPCReq req = startReadRPC(c, hdr);
    if (req.err) break;
    auto msg = finishReadRPC(c, hdr, std::move(req.msg), req.n, req.err);
    if (!msg) {
      if (base::log::V(2)) base::log::Infof("%v: dropping a frame: %v", c.String(), msg.error());
      continue;
    }
    if (config.status != nullptr) {
      if (auto kind = RequestKind(hdr.type())) config.status->RecordRequest(*kind, static_cast<std::uint64_t>(req.n));
    }
    if (config.received) config.received(hdr);
    if (hdr.type() != RPC_Request::REQUEST) continue;
    // std::function needs a copyable task: the frame's message rides in a shared pointer.
    calls.Start([&c, &config, hdr = std::move(hdr), m = std::make_shared<MessagePtr>(std::move(*msg))]() mutable {
      Serve(c, std::move(hdr), std::move(*m), config);
    });
  }
  calls.AwaitAll();
}

}  // namespace rpc::testing
