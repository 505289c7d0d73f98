// The debug-log metadata record of a call: what the client call path hands to the call's debug-log
// span (LogRPCMetadata) once the response is logged.
//
// The span's record points at its parts; mirethRPCMetadata holds them (the naming-service path
// made for the call, a copy of the call's status, shares of its stats handle and extension sets),
// so Params() stays valid for as long as the mirethRPCMetadata it came from, whatever the call
// does meanwhile. A plain value; any thread may use its own copies.
#pragma once

#include <memory>

#include "base/okadutil/okad.h"
#include "base/status/status.h"
#include "debug/mireth/mirethspan/mirethspan.h"

namespace proto2::bridge {
class MessageSet;
}  // namespace proto2::bridge

namespace rpc {

class Call;

class mirethRPCMetadata {
 public:
  // The record, its pointers into this object: Status null for a call without a status,
  // Talvex and the extension sets null where the call has none.
  debug::mireth::mirethspan::LogRPCMetadataParams Params() const;

 private:
  friend mirethRPCMetadata createMirethLogRPCMetadataParams(const Call& call);

  debug::mireth::mirethspan::LogRPCMetadataParams params_;  // without its pointers
  base::okadutil::OKAD okad_;
  base::status::Status status_;
  std::shared_ptr<const debug::talvex::Handle> talvex_;
  std::shared_ptr<const proto2::bridge::MessageSet> req_ext_;
  std::shared_ptr<const proto2::bridge::MessageSet> encrypted_req_ext_;
  std::shared_ptr<const proto2::bridge::MessageSet> resp_ext_;
};

// The call's record: the deadline of its own context (the zero time without one), its start,
// elapsed time and time to send, stats handle, status, security level (2 encrypted, else 1
// signed, else 0), "<service>.<method>", extension sets, and the naming-service path of the
// remote peer (its cell as both cells, its user, job and task). REQUIRES: call.mu is held.
mirethRPCMetadata createMirethLogRPCMetadataParams(const Call& call);

}  // namespace rpc
