// The switch request that opens an in-house RPC connection and the client's reading of the
// server's answer: an HTTP/1.0 GET of "/___rPc_sWiTcH___" naming the wire protocol version and
// the security protocol, answered by an HTTP response head after which the connection carries
// frames.
//
// Used by the dial task of a backend connection before the connection is shared; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace rpc {

class BufferedReader;
class conn;

inline constexpr std::string_view kSwitchPath = "/___rPc_sWiTcH___";

// The wire version the client advertises: 9 (CONNECTION_FAILURE_STATUS_UNKNOWN_OK) while
// rpc_opt_in_client_connection_failure_status is on, else 7 (SECURE_CHANNEL_OPTIONS).
std::int32_t sentWireVersion();

// The available versions of the security protocol `name`, in order, as decimals joined by one
// space; version 1 of "quev" only with rpc_client_enable_quev1. Empty when there are none.
std::string securityVersionHeader(std::string_view name);

// Writes the switch request in one write through the connection's socket watcher; the security
// lines only for a non-empty `securityName`. Failure: "writing HTTP request: %s".
base::Error sendHTTPRequest(conn& c, std::string_view securityName);

struct switchVersions {
  std::int32_t wire = 0;
  std::uint32_t security = 0;
};

// Reads the server's answer from `r` (which keeps the bytes after its head) and settles the wire
// and security versions. Failures: those of readSwitchReply and parseProtocolVersionResponse,
// "server rejected connection: %s" for a status outside 2xx, and "bad %s: %q" for a security
// version that is no unsigned 32-bit decimal. Without a security name the security version is 0;
// with one and no version header, the first available version of the name (0 for none).
base::Result<switchVersions> readHTTPResponse(BufferedReader& r, std::string_view securityName);

}  // namespace rpc
