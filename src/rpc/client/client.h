// The client layer of the in-house RPC (rpc/client/): the choice of subsetting algorithm, the
// client channel with its balancer, the call path with its send, wait and finish, and the client
// side of bidirectional streams. It uses every layer below it: the core, the wire, the call, the
// hooks, the connections, the server and the streams.
//
// rpc::Client: what a generated stub holds to call one service over a client channel;
// InternalCall, the stub's entry point that runs one call from its start to its result; and
// NewStream, which opens a bidirectional stream.
//
//   rpc::Client client;
//   client.ClientInit(channel, &ServiceDescOfMyService());
//   ClientCallDesc desc{.MethodName = "/MyService.Get", .Request = std::move(req), .Reply = &reply};
//   auto [call, err] = client.InternalCall(ctx, std::move(desc));
//
// A Client is set up once (ClientInit, the setters) and then used by any number of threads at
// once; InternalCall runs the call on the caller's thread and returns when it has finished.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/status/status.h"
#include "rpc/call/call_option.h"
#include "rpc/stream/delivery_queue.h"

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
  // The delivery queue of a method that answers with a stream of responses, which gets every
  // message of the call; the call path closes it on every way out. May be none.
  std::shared_ptr<LegacyDeliveryQueue> Stream;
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

  // Opens a bidirectional stream of `method` ("/Service.Stream", or another form that
  // ParseMethod accepts) in `ctx`, described by `sd`, or when that is none by the stream of that
  // name in the client's description or the registered one (else CLIENT_ERROR "unknown stream "
  // and the name). The call is started here and sent with the stream's first frame; it runs until
  // both sides are done, the stream is aborted, the call fails or `ctx` ends, and then finishes
  // on a task of its own. Releasing the last reference to an open stream aborts it. The stream
  // hook, when set, makes the stream instead. A Client without a channel ends the process.
  // Defined with the client streams (stream_client.cc, library rpc_stream_client).
  std::pair<std::shared_ptr<rpctypes::Stream>, base::Error> NewStream(const base::ContextPtr& ctx,
                                                                     const std::string& method,
                                                                     const StreamDesc* sd,
                                                                     const rpc::CallOptions& options) const;

  std::shared_ptr<ClientConn> Conn;
  const rpc::ServiceDesc* sd = nullptr;
  std::string serviceName;
  std::string suffix;
  CallHook callHook;
  StreamHook streamHook;
};

// The payload format that a description's request format names while
// rpc_use_compression_format_from_description is on: "ZSTD_COMPRESSED" 4, "BRUMET_COMPRESSED" 1,
// "BROTLI_COMPRESSED" 3, "PLETZO_COMPRESSED" 2, any other text 0; 0 while the option is off.
std::int32_t requestFormatOf(const std::string& requestFormat);

// Whether calls may hand a legacy delivery queue; off unless a test turns it on.
bool allowLegacyStream();
void SetAllowLegacyStreamForTest(bool on);

}  // namespace rpc
