// A call's status in the fields of a response header, both ways, beside the legacy status number
// that older peers read; and the checks of the mixed legacy stream form.
//
// The server writes a call's outcome with MarshalStatus; the client reads it back with
// UnmarshalStatus. Neither ever fails: a legacy number it does not know reads as RPC code 1, and
// a space that this process has not registered travels on under its name. Thread-safe: pure
// functions (reading the registry of spaces).
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/status/status.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc {

class RPC_Response;

// The legacy status of an RPC-space code: 0 OK, 2 DEADLINE_EXCEEDED, 3 CLIENT_ERROR,
// 4 SERVER_ERROR, 5 UNREACHABLE, 6 APP_ERROR (also for codes outside the RPC table), 7 CANCELLED,
// 8 STREAM_BROKEN.
rpcstatus::Legacy LegacyOfCode(rpcstatus::Code code);
// The RPC code that a received legacy status stands for: 0 and 1 are success (0); a number
// above 8 or below 0 is code 1. REQUIRES: `legacy` is not 6 (an application error, read from
// the application code instead).
rpcstatus::Code CodeOfLegacy(rpcstatus::Legacy legacy);

// The legacy status of `st`: 0 for success, the legacy status of the code for the RPC space, 6
// for any other space.
rpcstatus::Legacy LegacyStatus(const base::status::Status& st);

// Writes `st` into the status fields of `response`, replacing the code, application code,
// legacy status, message and detail set written before. A null or code-0 `st` is success, sent
// as legacy status 1 when `ok_as_one` is set (a streaming call's responses before its last).
void MarshalStatus(RPC_Response* response, const base::status::Status& st, bool ok_as_one);
// The status that `response` carries; the null status for success.
base::status::Status UnmarshalStatus(const RPC_Response& response);

// Recognised by base::Is in the errors below.
inline constexpr base::Sentinel kErrIncompatibleLegacyStream{"incompatible legacy stream message"};
// kErrIncompatibleLegacyStream, followed by ": " and `detail` when it is not empty.
base::Error LegacyStreamError(std::string_view detail);
// Empty when `message`'s type has the fields stream_message and result_message of the mixed
// legacy stream form; otherwise a LegacyStreamError naming the type (also for a null message).
base::Error MixedResultMessage(const google::protobuf::Message* message);

}  // namespace rpc
