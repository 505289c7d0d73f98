// The authentication messages that a security handshake exchanges on a raw connection before any
// security is in force. On the wire an authentication message is two 0xFFFFFFFF words, its
// length L (little-endian 32-bit) and the L bytes of the serialised RPC_AuthMessage.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/reader.h"
#include "rpc/core/writer_list.h"

namespace rpc {

class ConnectionFailureStatus;
class RPC_AuthMessage;

// The bounds on what a peer may send before authentication.
inline constexpr std::size_t kMaxAuthMessageLen = 1 << 20;
inline constexpr std::size_t kMaxPreAuthHeaderLen = 10000;
inline constexpr std::size_t kMaxPreAuthFailurePayloadLen = 64 << 10;

// Writes `m` as one authentication frame. Failures: the encoding's, "auth message too long",
// and the write's (UNREACHABLE unless it is an RPC status).
base::Error writeAuth(FrameWriter& w, const RPC_AuthMessage& m);

// Reads frames from `r` until an authentication message, which it decodes into `m`; health
// checks are skipped. `connName` begins the ERROR lines. When `optIn` (the client's
// connection-failure opt-in) is set, a connection-failure frame is decoded into `*failure` and
// answered with ErrConnectionFailureInsteadOfAuth(). Failures: read errors (UNREACHABLE),
// "auth message too long" (above kMaxAuthMessageLen), "received HTTP response instead of auth
// packet", "header lengths corrupted", "missing expected auth message" (a header above
// kMaxPreAuthHeaderLen, a payload other than a connection-failure notice's of at most
// kMaxPreAuthFailurePayloadLen, or any other frame) and the message's decoding error. Memory
// grows only with the bytes received.
base::Error readAuth(base::Reader& r, std::string_view connName, bool optIn, RPC_AuthMessage& m,
                     std::unique_ptr<ConnectionFailureStatus>* failure);

}  // namespace rpc
