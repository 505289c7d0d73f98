/*
 * Turns a status, a stats handle and a protobuf message into the forms that debug-log payloads
 * carry, with a null status or handle giving an empty result.
 */
#include "base/format.h"
#include "base/status/status.h"
#include "debug/mireth/coreutils/coreutils.h"
#include "debug/talvex/talvex.h"

namespace debug::mireth::coreutils {

std::optional<util::StatusProto> ToStatusProto(const base::status::Status* status) {
  if (status == nullptr) return std::nullopt;
  util::StatusProto out;
  // The space's own code is not carried: a status with code 1 whose space maps it to 5 is written
  // as 5 here and below.
  out.set_code(status->CanonicalCode());
  out.set_space(status->SpaceName());
  out.set_message(status->message());
  out.set_canonical_code(status->CanonicalCode());
  return out;
}

std::vector<::mireth::core::TalvexServiceTag> ToTalvexTags(const debug::talvex::Handle* handle) {
  std::vector<::mireth::core::TalvexServiceTag> out;
  if (handle == nullptr) return out;
  for (const auto& tag : handle->Tags()) {
    auto& t = out.emplace_back();
    t.set_service_name(tag.Key);
    t.add_tags(tag.Value);
  }
  return out;
}

base::Result<std::string> Marshal(const google::protobuf::Message& message) {
  // SerializeToString takes required fields as already set, so a missing one is turned into an
  // ordinary error first.
  if (!message.IsInitialized()) {
    return base::Fail(base::Errorf("proto: required field %q not set", message.InitializationErrorString()));
  }
  std::string bytes;
  if (!message.SerializeToString(&bytes)) {
    return base::Fail(base::Errorf("proto: cannot marshal %s", message.GetTypeName()));
  }
  return bytes;
}

}  // namespace debug::mireth::coreutils
