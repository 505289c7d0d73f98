// gRPC statuses as base::Error values, shared by the tool's appliance protocol and the cloud
// clients.
//
// A failed call comes back as an Error that prints "rpc error: code = <Name> desc = <message>"
// and carries a GrpcStatus detail with the numeric code, the message and the status-detail
// bytes the server sent; a server method fails with such an Error to answer a chosen code.
// Wrappers that stand for a status of their own (such as a decoded API error) implement
// StatusCarrier, so FindStatus and StatusCode see their status too. Both are statuses of the
// status model as well (a generic status with the same code and message), so its canonical
// tests read them. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/status/errors.h"

namespace base::grpcstatus {

struct GrpcStatus : base::status::Statuser {
  int code = 0;  // the gRPC status code, 0 to 16
  std::string message;
  // The serialized status message (code, message, typed details) of the status-details
  // trailer, empty when the server sent none.
  std::string details;

  // A generic status with this code and message.
  base::status::Status GetStatus() const override;
};

// An error detail that offers a gRPC status without being one.
class StatusCarrier : public base::status::Statuser {
 public:
  virtual const GrpcStatus& GRPCStatus() const = 0;
  base::status::Status GetStatus() const final { return GRPCStatus().GetStatus(); }
};

// The error of a gRPC status with this code (non-zero), message and detail bytes.
base::Error StatusError(int code, std::string message, std::string details = {});

// The first status along `err`'s chain of causes, from a GrpcStatus or a StatusCarrier; nullptr
// when there is none (also for the empty error).
const GrpcStatus* FindStatus(const base::Error& err);

// The code of `err`: its status's code, 0 for the empty error, 2 (unknown) otherwise.
int StatusCode(const base::Error& err);

// "OK", "Canceled", ... "Unauthenticated"; "Code(<n>)" outside the table.
std::string CodeName(int code);

}  // namespace base::grpcstatus
