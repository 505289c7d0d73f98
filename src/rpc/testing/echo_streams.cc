#include "rpc/testing/echo_streams.h"

#include <google/protobuf/wrappers.pb.h>

#include <any>
#include <cstdint>
#include <tuple>

#include "base/eof.h"
#include "base/status/status.h"
#include "rpc/registry.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/service_desc.h"
#include "rpc/stream.h"

namespace rpc::testing {
namespace {

using google::protobuf::StringValue;

EchoStreamRecord& RecordOf(const std::any& server) { return *std::any_cast<EchoStreamRecord*>(server); }

base::Error Echo(const base::ContextPtr&, const std::any& server, Stream& stream) {
  EchoStreamRecord& record = RecordOf(server);
  while (true) {
    StringValue in;
    if (base::Error err = stream.RecvProto(&in)) {
      std::lock_guard lock(record.mu);
      record.end = err;
      record.cv.notify_all();
      return base::Is(err, base::kErrEOF) ? base::Error() : err;
    }
    {
      std::lock_guard lock(record.mu);
      record.received.push_back(in.value());
    }
    StringValue out;
    out.set_value("echo: " + in.value());
    if (base::Error err = stream.SendProto(out)) return err;
  }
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
  cv.wait(lock, [&] { return bool(end); });
  return end;
}

const ServiceDesc& EchoStreams() {
  static const ServiceDesc* desc = [] {
    auto* d = new ServiceDesc();
    d->service_name = kEchoStreamsService;
    d->full_name = std::string("rpc.testing.") + kEchoStreamsService;
    d->streams = std::vector<StreamDesc>(3);
    Fill(d->streams[0], "Echo", "MESSAGE", 2, Echo);
    Fill(d->streams[1], "EchoBytes", "BYTE", 64, Echo);
    Fill(d->streams[2], "Fail", "MESSAGE", 2, FailAfterOne);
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
