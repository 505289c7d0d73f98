/*
 * Builds and registers a small service whose handlers let a test steer and observe a call. The
 * first call of EchoStreams makes the description; from then on the dispatch finds the handlers
 * through the registry and passes them the test's EchoStreamRecord. Echo and Hold share one
 * receive loop, which fills the record under its mutex while the test waits in AwaitEnd or lets
 * Hold go on with Release. Count and FailAfterOne leave the record alone.
 */
#include "rpc/testing/echo_streams.h"

#include <google/protobuf/wrappers.pb.h>

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "base/eof.h"
#include "base/status/status.h"
#include "rpc/call/call.h"
#include "rpc/core/registry.h"
#include "rpc/core/service_desc.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/server/server_response.h"
#include "rpc/stream/stream.h"

namespace rpc::testing {
namespace {

using google::protobuf::Int64Value;
using google::protobuf::StringValue;

// The any must hold exactly an EchoStreamRecord*; with another type, even a pointer to const,
// any_cast throws std::bad_any_cast.
EchoStreamRecord& RecordOf(const std::any& server) { return *std::any_cast<EchoStreamRecord*>(server); }

// Receives the stream's messages into the record, answering each with "echo: " and the message
// when `answer` is set, until its receiving ends.
base::Error ReceiveAll(EchoStreamRecord& record, Stream& stream, bool answer) {
  while (true) {
    StringValue in;
    if (base::Error err = stream.RecvProto(&in)) {
      std::lock_guard lock(record.mu);
      // The record keeps the raw reason, so a half-close reads as kErrEOF in AwaitEnd although the
      // handler itself returns success.
      record.end = err;
      record.cv.notify_all();
      return base::Is(err, base::kErrEOF) ? base::Error() : err;
    }
    {
      // Recorded before the answer goes out, so a client that has the echo finds its message here;
      // the lock is not held across SendProto.
      std::lock_guard lock(record.mu);
      record.received.push_back(in.value());
    }
    if (!answer) continue;
    StringValue out;
    out.set_value("echo: " + in.value());
    if (base::Error err = stream.SendProto(out)) return err;
  }
}

base::Error Echo(const base::ContextPtr&, const std::any& server, Stream& stream) {
  return ReceiveAll(RecordOf(server), stream, true);
}

base::Error Hold(const base::ContextPtr&, const std::any& server, Stream& stream) {
  EchoStreamRecord& record = RecordOf(server);
  {
    std::unique_lock lock(record.mu);
    // Only Release ends this wait: the context is not consulted, so a test that wants the handler
    // to finish has to release the record.
    record.cv.wait(lock, [&] { return record.released; });
  }
  return ReceiveAll(record, stream, false);
}

// The legacy server-streaming method: |n| messages "m0", "m1", ... for the request's n, then
// the final response "done" for n >= 0, or SERVER_ERROR "handler failed" for n < 0.
base::Error Count(const std::any&, Call& call, const google::protobuf::Message& request) {
  // The cast is unchecked and relies on argument_type being Int64Value in EchoStreams. With n = -2
  // the loop sends m0 and m1 before the error; with n = 0 it sends nothing and "done" follows.
  const std::int64_t n = static_cast<const Int64Value&>(request).value();
  for (std::int64_t i = 0; i < (n < 0 ? -n : n); ++i) {
    auto m = std::make_unique<StringValue>();
    m->set_value("m" + std::to_string(i));
    call.pay_value = std::move(m);
    if (base::Error err = SendStreamResponse(call)) return err;
  }
  if (n < 0) return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kServerError, "handler failed").Err();
  auto done = std::make_unique<StringValue>();
  done->set_value("done");
  call.pay_value = std::move(done);
  return {};
}

base::Error FailAfterOne(const base::ContextPtr&, const std::any&, Stream& stream) {
  StringValue in;
  std::ignore = stream.RecvProto(&in);
  return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kServerError, "handler failed").Err();
}

void Fill(StreamDesc& sd, const char* name, const char* unit, std::int64_t window, StreamHandler handler) {
  sd.stream_name = name;
  sd.package_name = "rpc.testing";
  sd.client_message_type = &StringValue::default_instance();
  sd.server_message_type = &StringValue::default_instance();
  sd.token_unit = unit;
  sd.client_initial_tokens = window;
  sd.server_initial_tokens = window;
  sd.security_level = "NONE";
  sd.server_required_security_level = "NONE";
  sd.handler = handler;
}

}  // namespace

base::Error EchoStreamRecord::AwaitEnd() {
  std::unique_lock lock(mu);
  // Nothing here clears end, so once a receiving has ended further calls return at once.
  cv.wait(lock, [&] { return bool(end); });
  return end;
}

void EchoStreamRecord::Release() {
  std::lock_guard lock(mu);
  released = true;
  cv.notify_all();
}

const ServiceDesc& EchoStreams() {
  // Built once, even under concurrent first calls, and never deleted, so pointers into it stay
  // valid for the process.
  static const ServiceDesc* desc = [] {
    auto* d = new ServiceDesc();
    d->service_name = kEchoStreamsService;
    d->full_name = std::string("rpc.testing.") + kEchoStreamsService;
    // Sized once up front: EchoStream hands out pointers to these elements, which a later growth
    // would invalidate.
    d->streams = std::vector<StreamDesc>(4);
    Fill(d->streams[0], "Echo", "MESSAGE", 2, Echo);
    Fill(d->streams[1], "EchoBytes", "BYTE", 64, Echo);
    Fill(d->streams[2], "Fail", "MESSAGE", 2, FailAfterOne);
    Fill(d->streams[3], "Hold", "BYTE", 64, Hold);
    d->methods = std::vector<MethodDesc>(1);
    MethodDesc& count = d->methods[0];
    count.method_name = "Count";
    count.package_name = "rpc.testing";
    count.argument_type = &Int64Value::default_instance();
    count.result_type = &StringValue::default_instance();
    count.stream_type = &StringValue::default_instance();
    count.optional_fields = MethodDesc::kHasStreamType;
    count.security_level = "NONE";
    count.server_required_security_level = "NONE";
    count.handler = Count;
    RegisterServiceDesc(kEchoStreamsService, d);
    return d;
  }();
  return *desc;
}

const StreamDesc* EchoStream(const std::string& name) {
  for (const StreamDesc& sd : EchoStreams().streams) {
    if (sd.stream_name == name) return &sd;
  }
  return nullptr;
}

}  // namespace rpc::testing
