/*
 * Builds errors that carry a gRPC status and finds that status again behind wrapping errors.
 * StatusError stores a GrpcStatus as the error's detail, and FindStatus later recognises it by its
 * dynamic type, not by parsing the text.
 */
#include "base/grpcstatus/grpcstatus.h"

#include <array>
#include <memory>

#include "base/format.h"

namespace base::grpcstatus {

std::string CodeName(int code) {
  // The position in the table is the code, so the order must not change.
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",           "Canceled",          "Unknown",          "InvalidArgument",
      "DeadlineExceeded", "NotFound",      "AlreadyExists",    "PermissionDenied",
      "ResourceExhausted", "FailedPrecondition", "Aborted",    "OutOfRange",
      "Unimplemented", "Internal",         "Unavailable",      "DataLoss",
      "Unauthenticated",
  };
  if (code >= 0 && code < static_cast<int>(kNames.size())) return std::string(kNames[code]);
  return base::Sprintf("Code(%d)", code);
}

base::status::Status GrpcStatus::GetStatus() const {
  return base::status::Status(nullptr, code, message);
}

base::Error StatusError(int code, std::string message, std::string details) {
  auto detail = std::make_shared<GrpcStatus>();
  detail->code = code;
  detail->message = std::move(message);
  detail->details = std::move(details);
  // Reads the message from the detail, because the parameter has already been moved from.
  std::string text = base::Sprintf("rpc error: code = %s desc = %s", CodeName(code), detail->message);
  return base::Error::WithDetail(std::move(text), std::move(detail));
}

const GrpcStatus* FindStatus(const base::Error& err) {
  // The result points into a detail held by the chain, so the caller must keep `err` alive while
  // using it.
  for (base::Error e = err; e; e = e.cause()) {
    if (const auto* status = dynamic_cast<const GrpcStatus*>(e.detail())) return status;
    if (const auto* carrier = dynamic_cast<const StatusCarrier*>(e.detail())) return &carrier->GRPCStatus();
  }
  return nullptr;
}

int StatusCode(const base::Error& err) {
  // FindStatus also gives nullptr for the empty error, which would otherwise end as 2.
  if (!err) return 0;
  if (const auto* status = FindStatus(err)) return status->code;
  return 2;
}

}  // namespace base::grpcstatus
