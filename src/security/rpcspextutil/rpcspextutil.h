// rpcspextutil: what the RPC security layer does to the response extensions of a failed call:
// the admin metadata of the resources touched is not sent with an error. Thread-safe for a
// message the caller owns.
#pragma once

#include "base/status/proto/message_set.pb.h"

namespace security::rpcspextutil {

// Clears the admin-metadata response extension of `extensions` (null: nothing); every other
// extension, the request-side one included, stays.
void HandleRPCError(proto2::bridge::MessageSet* extensions);

}  // namespace security::rpcspextutil
