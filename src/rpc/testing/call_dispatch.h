// DispatchCalls: the call dispatch of the in-house RPC test server. It reads the frames of one
// server connection and answers every REQUEST frame from the process's service registry: it
// makes the server call, finds the method and decodes its argument, refuses a request that
// arrived below the method's server-required security level (RPC code 15), suppresses
// duplicates of requests marked for it, runs the method's handler on a task of its own and
// answers through sendResponse, reporting the per-call hook events 5 to 7; a method that answers
// with a stream of responses (legacy server streaming) has its handler send the messages before
// the final response (SendStreamResponse). A stream method's
// request opens a bidirectional stream whose handler runs on a task of its own; the stream
// messages and cancellations of the call go to that stream, and when the peer goes every open
// stream is aborted (UNREACHABLE "connection closed"). A request whose task gets no thread is
// refused: its call or stream ends with the resource status (NoThreadStatus), its handler not run.
//
//   rpc::testing::DispatchConfig config{.server = static_cast<MyServer*>(&impl)};
//   rpc::testing::TestServer server({.serve = [&](rpc::conn& c) { DispatchCalls(c, config); }});
//
// Tests only; never linked into the tool. The config must outlive the call.
#pragma once

#include <any>
#include <functional>
#include <memory>

namespace rpc {
class conn;
class RPC_Request;
}  // namespace rpc
namespace rpc::observability::stats::rpcstats {
class ServerConnStatus;
}  // namespace rpc::observability::stats::rpcstats

namespace rpc::testing {

struct DispatchConfig {
  // Handed to every method handler (the service implementation, as its handlers expect it).
  std::any server;
  // Test only: serve methods whatever level the requests arrive at, so that a server over a
  // loopback connection without security can answer methods that require privacy.
  bool insecureLoopback = false;
  // Counts the frames received by kind (0 requests, 1 health checks, 2 cancellations, 3 channel
  // options, 4 stream messages) when set.
  std::shared_ptr<observability::stats::rpcstats::ServerConnStatus> status;
  // Told of every frame once it is read, on the connection's task, before it is answered.
  std::function<void(const RPC_Request&)> received;
};

// Serves `c` until a frame cannot be read (the peer went or the connection closed), then
// waits for the calls in flight to answer and returns.
void DispatchCalls(conn& c, const DispatchConfig& config);

}  // namespace rpc::testing
