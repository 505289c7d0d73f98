// Feeds arbitrary response headers to the reading of a call's status from the wire
// (rpc::UnmarshalStatus), and writes what it read back into a header (rpc::MarshalStatus). A
// header that does not decode is skipped. Every header must give a status, and the status must
// survive its own round trip: a failure never reads back as success, and it keeps its space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/status/init.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/wire/wire_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialized = [] {
    base::status::Init();
    rpc::rpcstatus::Init();
    return true;
  }();
  (void)initialized;

  rpc::RPC_Response response;
  if (!response.ParseFromArray(data, static_cast<int>(size))) return 0;
  const base::status::Status st = rpc::UnmarshalStatus(response);
  (void)rpc::LegacyStatus(st);

  rpc::RPC_Response again;
  rpc::MarshalStatus(&again, st, false);
  const base::status::Status back = rpc::UnmarshalStatus(again);
  if (st.is_null() != back.is_null()) std::abort();
  if (!st.is_null() && (st.SpaceName() != back.SpaceName() || st.message() != back.message())) std::abort();
  return 0;
}
