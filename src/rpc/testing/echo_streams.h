// For tests: the streams service "EchoStreams", registered in the process's service registry on
// first use, for the test server's call dispatch to serve. Its bidirectional streams carry
// google.protobuf.StringValue both ways:
//   Echo       MESSAGE units, windows of 2: answers each message with "echo: " and the message
//              until the client half-closes;
//   EchoBytes  the same under BYTE units with windows of 64 bytes;
//   Fail       takes one message and fails with RPC SERVER_ERROR "handler failed";
//   Hold       BYTE units, windows of 64 bytes: takes no message until the record is
//              released (EchoStreamRecord::Release), then receives to the end without answering.
// Its one method answers in the legacy server-streaming form (responses without stream header):
//   Count      takes a google.protobuf.Int64Value n and sends |n| StringValue messages "m0",
//              "m1", ..., then a final response: StringValue "done" for n >= 0, RPC SERVER_ERROR
//              "handler failed" for n < 0.
// The handlers record what they saw in the EchoStreamRecord that the dispatch hands them as its
// server (DispatchConfig.server = &record). Never linked into the tool.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace rpc {
class ServiceDesc;
class StreamDesc;
}  // namespace rpc

namespace rpc::testing {

inline constexpr char kEchoStreamsService[] = "EchoStreams";

// What the handlers saw. Thread-safe.
struct EchoStreamRecord {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> received;  // guarded by mu
  base::Error end;                    // guarded by mu: what ended the handler's receiving
  bool released = false;              // guarded by mu: the Hold handler may receive

  // Waits until a handler's receiving has ended and answers why.
  base::Error AwaitEnd();
  // Lets the Hold handler receive.
  void Release();
};

// The registered description.
const ServiceDesc& EchoStreams();
// Its stream named `name`; null when there is none.
const StreamDesc* EchoStream(const std::string& name);

}  // namespace rpc::testing
