/*
 * Builds errors that carry a gRPC code both as text and as a typed detail, and reads the code back
 * from the detail alone, so the text is never parsed.
 */
#include "offline/external/attest/proto/status_error.h"

#include <array>
#include <memory>

#include "base/format.h"

namespace offline::external::attest::proto {

std::string CodeName(int code) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",           "Canceled",          "Unknown",          "InvalidArgument",
      "DeadlineExceeded", "NotFound",      "AlreadyExists",    "PermissionDenied",
      "ResourceExhausted", "FailedPrecondition", "Aborted",    "OutOfRange",
      "Unimplemented", "Internal",         "Unavailable",      "DataLoss",
      "Unauthenticated",
  };
  // The code is the index: 5 gives "NotFound", while 17 and -1 fall through to "Code(17)" and
  // "Code(-1)".
  if (code >= 0 && code < static_cast<int>(kNames.size())) return std::string(kNames[code]);
  return base::Sprintf("Code(%d)", code);
}

base::Error StatusError(int code, std::string message) {
  auto detail = std::make_shared<GrpcStatus>();
  detail->code = code;
  detail->message = std::move(message);
  // Reads detail->message because `message` has been moved from, and must come before `detail` is
  // moved below.
  std::string text = base::Sprintf("rpc error: code = %s desc = %s", CodeName(code), detail->message);
  return base::Error::WithDetail(std::move(text), std::move(detail));
}

int StatusCode(const base::Error& err) {
  if (!err) return 0;
  if (const auto* status = base::As<GrpcStatus>(err)) return status->code;
  return 2;
}

}  // namespace offline::external::attest::proto
