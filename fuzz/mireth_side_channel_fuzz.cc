// The debug-log state of an incoming call: the input is the call's side channel (a message set
// of request extensions) as it arrives on the wire. Reading it must never crash, must fail
// without the request extension and for every token format but 0 and 1, and must give a legacy
// token's state only as unspecified, enabled or disabled. Copying the set's extensions into a
// payload must not crash either.
#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "base/status/proto/message_set.pb.h"
#include "debug/mireth/coreutils/coreutils.h"
#include "debug/mireth/proto/request_extension.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  proto2::bridge::MessageSet set;
  if (!set.ParseFromArray(data, static_cast<int>(size))) return 0;
  namespace coreutils = debug::mireth::coreutils;
  const auto metadata = coreutils::RequestMetadata(&set);
  const bool has = set.HasExtension(mireth::RequestExtensionProto::message_set_extension);
  if (!has && (metadata || !base::Is(metadata.error(), coreutils::kErrNoRequestMetadata))) __builtin_trap();
  if (has) {
    const int format = set.GetExtension(mireth::RequestExtensionProto::message_set_extension).token_format();
    if (format != 0 && format != 1 && metadata) __builtin_trap();
    if (format == 0 && metadata && metadata->state() != mireth::core::TRACING_STATE_UNSPECIFIED &&
        metadata->state() != mireth::core::TRACING_STATE_ENABLED &&
        metadata->state() != mireth::core::TRACING_STATE_DISABLED) {
      __builtin_trap();
    }
  }
  mireth::core::RPCPayload payload;
  coreutils::SetRequestExtension(&set, &payload);
  return 0;
}
