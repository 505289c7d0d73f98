// gRPC statuses as base::Error values, in both directions.
//
// A failed call comes back as an Error that prints "rpc error: code = <Name> desc = <message>"
// and carries a GrpcStatus detail with the numeric code; a server method fails with such an
// Error to answer a chosen code. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace offline::external::attest::proto {

struct GrpcStatus : base::ErrorDetail {
  int code = 0;  // the gRPC status code, 0 to 16
  std::string message;
};

// The error of a gRPC status with this code (non-zero) and message.
base::Error StatusError(int code, std::string message);

// The code of `err`: its GrpcStatus code, 0 for the empty error, 2 (unknown) otherwise.
int StatusCode(const base::Error& err);

// "OK", "Canceled", ... "Unauthenticated"; "Code(<n>)" outside the table.
std::string CodeName(int code);

}  // namespace offline::external::attest::proto
