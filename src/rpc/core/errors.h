// The runtime's fixed failures: status values of the RPC space, each made once, so that callers
// recognise one by its record (Status::SameRecord, or base::status::FromError of an error made by
// Err()) and never by its text; and the status of a runtime task that found no thread.
//
// rpc::Init() makes them all at start-up; each function also makes its value on first use.
// Any thread may call them. The records must not be changed.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/status/status.h"

namespace rpc {

// UNREACHABLE (5): the channel is closing, its server is in lame-duck mode, no backend connection
// is available.
const base::status::Status& ErrClientClosing();
const base::status::Status& ErrLameDuck();
const base::status::Status& ErrNoConnections();
// DEADLINE_EXCEEDED (4) and CANCELLED (6), without a message.
const base::status::Status& ErrDeadlineExceeded();
const base::status::Status& ErrCancelled();
// A dial or a security handshake that needs the authentication package, which only a dial through
// the production RPC package links in: CLIENT_ERROR (2) for the dial, ERROR (1) for the handshake.
const base::status::Status& ErrDialWithoutAuthentication();
const base::status::Status& ErrSecurityWithoutAuthentication();

// SERVER_ERROR (EarlyRejectedError) (10, canonical RESOURCE_EXHAUSTED, temporary): a task of
// the runtime for `what` could not be started, for `cause` (the background pool's error, no
// thread): "rpc: no thread for <what>: <cause>". A new status each time.
base::status::Status NoThreadStatus(std::string_view what, const base::Error& cause);
// A connection given up for `why` (a status such as NoThreadStatus's), which the calls still on
// it end with: why's space and code, "connection abandoned: <why's message>"; UNREACHABLE (5),
// "connection abandoned", for an OK `why`.
base::status::Status ConnectionAbandoned(const base::status::Status& why);

// The wire errors of framing and of the security layer, all UNREACHABLE (5).
const base::status::Status& ErrChecksumMismatch();              // "header/payload checksum mismatch"
const base::status::Status& ErrMissingAuthMessage();            // "missing expected auth message"
const base::status::Status& ErrMissingChecksum();               // "packet missing checksum"
const base::status::Status& ErrUnexpectedAuthMessage();         // "unexpected auth message"
const base::status::Status& ErrCorruptedHeaderLengths();        // "header lengths corrupted"
const base::status::Status& ErrAuthMessageTooLong();            // "auth message too long"
const base::status::Status& ErrMessageTooLong();                // "message too long"
const base::status::Status& ErrHTTPResponseInsteadOfAuth();     // "received HTTP response instead of auth packet"
const base::status::Status& ErrConnectionFailureInsteadOfAuth();  // "received ConnectionFailureStatus instead of auth packet"

namespace internal {
// Make the values of each group (rpc::Init()'s steps).
void MakeChannelStatuses();   // client closing, lame duck, no connections
void MakeCallStatuses();      // deadline exceeded, cancelled
void MakeAuthLinkStatuses();  // the two authentication-package failures
void MakeWireErrors();
}  // namespace internal

}  // namespace rpc
