// The post-handshake messages that a TLS 1.3 peer sends inside handshake records, reassembled
// across records: new session tickets, which are dropped, and key updates, which the record
// connection acts on. Each message is a 1-byte type, a 3-byte big-endian length and the body.
//
// Used by one reader at a time (the record connection's read side).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"

namespace cloud::transport::ssa::record::internal {

inline constexpr std::uint8_t kNewSessionTicket = 4;
inline constexpr std::uint8_t kKeyUpdate = 24;

// What a handshake record asked of the connection.
enum class KeyUpdate {
  kNone,
  kNotRequested,  // the peer moved to its next key; only the inbound key changes
  kRequested,     // the peer also asks for our next key
};

class HandshakeBuffer {
 public:
  // Room for `capacity` bytes is reserved once; a longer message grows the buffer.
  explicit HandshakeBuffer(std::size_t capacity) { buf_.reserve(capacity); }

  // Appends the plaintext of one handshake record and takes every complete message off the
  // front. `update` tells whether a key update came; it must be the last message of its record.
  // Errors: "invalid handshake key update message length", "key update message must be the last
  // message of a handshake record", "invalid handshake key update message" (a body other than
  // 0 or 1), "unknown handshake message type".
  base::Error Add(base::ByteView record, KeyUpdate& update);

  // True while part of a message waits for the records that carry the rest.
  bool Partial() const { return !buf_.empty(); }

 private:
  base::Bytes buf_;  // the start of a message not yet complete
};

}  // namespace cloud::transport::ssa::record::internal
