/*
 * Removes one extension from a message set in place; a null set or an absent extension is a no-op.
 */
#include "security/rpcspextutil/rpcspextutil.h"

#include "security/proto/admin_metadata.pb.h"

namespace security::rpcspextutil {

void HandleRPCError(proto2::bridge::MessageSet* extensions) {
  if (extensions == nullptr) return;
  extensions->ClearExtension(context::AdminMetadataResponseExtension::message_set_extension);
}

}  // namespace security::rpcspextutil
