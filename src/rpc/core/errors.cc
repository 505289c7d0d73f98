/*
 * Builds the runtime's failure statuses in two ways. The fixed ones are each made once, on the
 * first call of their function, and returned by reference, so every caller gets the same record
 * and can compare by identity. The two that depend on a cause are built anew and returned by
 * value. The functions in `internal` call the fixed ones in groups, so that start-up can make them
 * before they are needed.
 */
#include "rpc/core/errors.h"

#include <string>

#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

using base::status::Status;
namespace rs = rpc::rpcstatus;

// Shared by two statuses with different codes, so the text alone can't tell a failed dial from a
// failed handshake.
constexpr const char* kNeedsAuthentication =
    "rpc: dial through the production RPC package, so that the RPC authentication package is linked in";

// A new status of the RPC space that is never freed, so that it outlives every thread that
// compares with it.
const Status& Make(rs::Code code, const char* message) { return *new Status(rs::RPCSpace(), code, message); }

}  // namespace

const Status& ErrClientClosing() {
  // Initialisation of a local static is thread-safe, so threads racing on the first call still get
  // one record. The static is only a reference, so no destructor runs on the status at exit.
  static const Status& s = Make(rs::kUnreachable, "RPC Client is closing");
  return s;
}
const Status& ErrLameDuck() {
  static const Status& s = Make(rs::kUnreachable, "server is in lame-duck mode");
  return s;
}
const Status& ErrNoConnections() {
  static const Status& s = Make(rs::kUnreachable, "no connections available");
  return s;
}
// A cause reading "no thread" and a `what` of "reader" give "rpc: no thread for reader: no
// thread".
Status NoThreadStatus(std::string_view what, const base::Error& cause) {
  return Status(rs::RPCSpace(), rs::kEarlyRejected, "rpc: no thread for " + std::string(what) + ": " + cause.message());
}

Status ConnectionAbandoned(const Status& why) {
  // An OK status has no failure code to pass on, and copying its code would let the calls on a
  // lost connection end as successes.
  if (why.ok()) return Status(rs::RPCSpace(), rs::kUnreachable, "connection abandoned");
  return Status(why.space(), why.code(), "connection abandoned: " + why.message());
}

const Status& ErrDeadlineExceeded() {
  static const Status& s = Make(rs::kDeadlineExceeded, "");
  return s;
}
const Status& ErrCancelled() {
  static const Status& s = Make(rs::kCancelled, "");
  return s;
}
const Status& ErrDialWithoutAuthentication() {
  static const Status& s = Make(rs::kClientError, kNeedsAuthentication);
  return s;
}
const Status& ErrSecurityWithoutAuthentication() {
  static const Status& s = Make(rs::kError, kNeedsAuthentication);
  return s;
}

const Status& ErrChecksumMismatch() {
  static const Status& s = Make(rs::kUnreachable, "header/payload checksum mismatch");
  return s;
}
const Status& ErrMissingAuthMessage() {
  static const Status& s = Make(rs::kUnreachable, "missing expected auth message");
  return s;
}
const Status& ErrMissingChecksum() {
  static const Status& s = Make(rs::kUnreachable, "packet missing checksum");
  return s;
}
const Status& ErrUnexpectedAuthMessage() {
  static const Status& s = Make(rs::kUnreachable, "unexpected auth message");
  return s;
}
const Status& ErrCorruptedHeaderLengths() {
  static const Status& s = Make(rs::kUnreachable, "header lengths corrupted");
  return s;
}
const Status& ErrAuthMessageTooLong() {
  static const Status& s = Make(rs::kUnreachable, "auth message too long");
  return s;
}
const Status& ErrMessageTooLong() {
  static const Status& s = Make(rs::kUnreachable, "message too long");
  return s;
}
const Status& ErrHTTPResponseInsteadOfAuth() {
  static const Status& s = Make(rs::kUnreachable, "received HTTP response instead of auth packet");
  return s;
}
const Status& ErrConnectionFailureInsteadOfAuth() {
  static const Status& s = Make(rs::kUnreachable, "received ConnectionFailureStatus instead of auth packet");
  return s;
}

namespace internal {

// Called only for the side effect of the first use; calling again changes nothing.
void MakeChannelStatuses() {
  ErrClientClosing();
  ErrLameDuck();
  ErrNoConnections();
}

void MakeCallStatuses() {
  ErrDeadlineExceeded();
  ErrCancelled();
}

void MakeAuthLinkStatuses() {
  ErrDialWithoutAuthentication();
  ErrSecurityWithoutAuthentication();
}

// A wire error left out of this list would still work, but would be made at its first use instead.
void MakeWireErrors() {
  ErrChecksumMismatch();
  ErrMissingAuthMessage();
  ErrMissingChecksum();
  ErrUnexpectedAuthMessage();
  ErrCorruptedHeaderLengths();
  ErrAuthMessageTooLong();
  ErrMessageTooLong();
  ErrHTTPResponseInsteadOfAuth();
  ErrConnectionFailureInsteadOfAuth();
}

}  // namespace internal
}  // namespace rpc
