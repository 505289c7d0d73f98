/*
 * Keeps two tables of serialised headers, requests and responses, indexed by type and built
 * together on first use. A lookup checks the range, picks the table by side and returns a pointer
 * into it.
 */
#include "rpc/conn/control_headers.h"

#include <array>
#include <string>

#include "base/log/log.h"
#include "rpc/core/server_id.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc {
namespace {

using observability::util::protoraw::Message;

constexpr int kTypes = RPC_Request::Type_ARRAYSIZE;

struct Tables {
  std::array<Message, kTypes> request;
  std::array<Message, kTypes> response;
};

Message Serialised(const google::protobuf::Message& header) {
  std::string bytes;
  if (!header.SerializeToString(&bytes)) base::log::Fatal("rpc: Could not marshal health check proto headers");
  return Message(base::ToBytes(bytes));
}

const Tables* Build() {
  auto* tables = new Tables();
  for (int type = 0; type < kTypes; ++type) {
    RPC_Request request;
    request.set_type(type);
    // Set although it is 0, so that the field is present on the wire.
    request.set_id(0);
    tables->request[type] = Serialised(request);
    RPC_Response response;
    response.set_type(type);
    response.set_server_id(ServerID());
    response.set_id(0);
    tables->response[type] = Serialised(response);
  }
  return tables;
}

const Tables& Built() {
  // C++ initialises a function-local static once even under concurrent first calls. The tables are
  // not freed, so returned pointers stay valid.
  static const Tables* tables = Build();
  return *tables;
}

}  // namespace

const Message* ControlHeader(Side side, std::int32_t type) {
  if (type < 0 || type >= kTypes) return nullptr;
  const Tables& tables = Built();
  return side == Side::kServer ? &tables.response[type] : &tables.request[type];
}

namespace internal {
void initPreAllocatedHeaders() { Built(); }
}  // namespace internal

}  // namespace rpc
