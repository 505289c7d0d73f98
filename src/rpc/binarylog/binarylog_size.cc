/*
 * Works out the payload limit for one log entry by falling through three sources: the process-wide
 * full-message set, then the size in the method or stream description, then the runtime options.
 * Nothing is cached, so each call sees the current set and options.
 */
#include "rpc/binarylog/binarylog_size.h"

#include <optional>

#include "rpc/binarylog/binarylog_type.h"
#include "rpc/core/options.h"
#include "rpc/core/service_desc.h"

namespace rpc {
namespace {

// The kind bit of an entry type; none for the status message (4) and unknown types.
std::uint32_t KindBit(int entryType) {
  switch (entryType) {
    case 0: return kLogClientRequest;
    case 1: return kLogClientResponse;
    case 2: return kLogServerRequest;
    case 3: return kLogServerResponse;
    case 5: return kLogClientStreamRequest;
    case 6: return kLogClientStreamResponse;
    case 7: return kLogServerStreamRequest;
    case 8: return kLogServerStreamResponse;
    default: return 0;
  }
}

// An empty result means that no size was given, which differs from a given 0: the presence bits in
// optional_fields tell the two apart.
std::optional<std::int32_t> DescriptionSize(const MethodDesc* md, const StreamDesc* sd, int entryType) {
  if (md != nullptr) {
    if ((entryType == 0 || entryType == 1) && (md->optional_fields & MethodDesc::kHasClientLogging) != 0) {
      return md->client_logging;
    }
    if ((entryType == 2 || entryType == 3) && (md->optional_fields & MethodDesc::kHasServerLogging) != 0) {
      return md->server_logging;
    }
  }
  if (sd != nullptr) {
    if ((entryType == 5 || entryType == 6) && (sd->optional_fields & StreamDesc::kHasClientLogging) != 0) {
      return sd->client_logging;
    }
    if ((entryType == 7 || entryType == 8) && (sd->optional_fields & StreamDesc::kHasServerLogging) != 0) {
      return sd->server_logging;
    }
  }
  return std::nullopt;
}

}  // namespace

PayloadLimit logSize(const MethodDesc* md, const StreamDesc* sd, int entryType) {
  if ((BinaryLogFullMessages().Load() & KindBit(entryType)) != 0) return {0, false};
  // The test is for presence, not value, so a given 0 stops here too. A given -5 becomes limit 0
  // and still counts as limited.
  if (auto size = DescriptionSize(md, sd, entryType)) return {*size > 0 ? *size : 0, true};
  // The description must match the type: type 0 with only a stream description takes the server
  // size, as does type 4.
  const bool client_with_description =
      ((entryType == 0 || entryType == 1) && md != nullptr) || ((entryType == 5 || entryType == 6) && sd != nullptr);
  if (client_with_description) return {RuntimeOptions().client_logging_size.Load(), true};
  return {RuntimeOptions().server_logging_size.Load(), true};
}

}  // namespace rpc
