// rpc::Client: what a generated stub holds to call one service over a client channel, and
// InternalCall, the stub's entry point that runs one call from its start to its result.
//
//   rpc::Client client;
//   client.ClientInit(channel, &ServiceDescOfMyService());
//   ClientCallDesc desc{.MethodName = "/MyService.Get", .Request = std::move(req), .Reply = &reply};
//   auto [call, err] = client.InternalCall(ctx, std::move(desc));
//
// A Client is set up once (ClientInit, the setters) and then used by any number of threads at
// once; InternalCall runs the call on the caller's thread and returns when it has finished.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/status/status.h"
#include "rpc/call_option.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf
namespace rpc::rpctypes {
class Stream;
}  // namespace rpc::rpctypes

namespace rpc {

class Call;
class ClientConn;
struct MethodDesc;
struct ServiceDesc;
struct StreamDesc;

// The legacy delivery queue of a method that answers with a stream of responses. The call path
// closes it on every way out.
class LegacyDeliveryQueue {
 public:
  virtual ~LegacyDeliveryQueue() = default;
  virtual void Close() = 0;
};

// What a stub hands to InternalCall.
struct ClientCallDesc {
  const rpc::ServiceDesc* ServiceDesc = nullptr;  // may be none
  std::string ServiceName;
  // "/Service.Method", or another form that ParseMethod accepts.
  std::string MethodName;
  const rpc::MethodDesc* MethodDesc = nullptr;  // none: found by name
  std::unique_ptr<google::protobuf::Message> Request;
  // The caller's message that the response is decoded into; it must outlive the call.
  google::protobuf::Message* Reply = nullptr;
  std::shared_ptr<LegacyDeliveryQueue> Stream;  // may be none
  rpc::CallOptions CallOptions;
};

class Client {
 public:
  using CallHook = std::function<std::pair<std::shared_ptr<Call>, base::Error>(const base::ContextPtr&, ClientCallDesc)>;
  using StreamHook = std::function<std::shared_ptr<rpctypes::Stream>(
      const base::ContextPtr&, const std::string& method, const StreamDesc*, const rpc::CallOptions&)>;

  // Sets the channel and the description (may be none), whose name becomes the service name.
  // A missing channel ends the process.
  void ClientInit(std::shared_ptr<ClientConn> channel, const rpc::ServiceDesc* sd);
  void SetServiceName(std::string name) { serviceName = std::move(name); }
  // The calls' monitoring name becomes the service name, "_" and `suffix`.
  void SetServiceNameSuffix(std::string suffix) { this->suffix = std::move(suffix); }
  // Replaces the whole call path.
  void SetCallHook(CallHook hook) { callHook = std::move(hook); }
  void SetStreamHook(StreamHook hook) { streamHook = std::move(hook); }

  // Runs one call in `ctx`: the call and its error (none on success, when the response has been
  // decoded into `desc.Reply`). The call comes back on failure too, its Err() being the error,
  // except when a legacy delivery queue is refused. A Client without a channel ends the process.
  std::pair<std::shared_ptr<Call>, base::Error> InternalCall(const base::ContextPtr& ctx, ClientCallDesc desc) const;

  std::shared_ptr<ClientConn> Conn;
  const rpc::ServiceDesc* sd = nullptr;
  std::string serviceName;
  std::string suffix;
  CallHook callHook;
  StreamHook streamHook;
};

// Whether calls may hand a legacy delivery queue; off unless a test turns it on.
bool allowLegacyStream();
void SetAllowLegacyStreamForTest(bool on);

// The task that moves a legacy streaming call's received messages (its stream queue) into the
// caller's delivery queue until it pops the end marker (a null message): the status it ends
// with, or a null one. The streams part registers it at start-up; without one, a call with a
// delivery queue fails with CLIENT_ERROR once its header is built.
using LegacyStreamSender = std::function<base::status::Status(Call& call, LegacyDeliveryQueue& queue)>;
void SetLegacyStreamSender(LegacyStreamSender sender);

}  // namespace rpc
