// The layout of an in-house RPC frame and the rules that depend on its security level.
//
// A frame is a 12-byte preamble (header length H, body length B, both little-endian 32-bit, and
// a seeded hash of those 8 bytes), a header region of H bytes and a body region of B bytes; the
// whole frame is at most 2^31-1 bytes. At the no-security level the header region starts with a
// checksum field (0x75 and the little-endian Adler-32 of everything after it to the frame's end);
// at the integrity level the body ends with a signature; at the privacy level the header region
// is the redacted header and the body is encrypted.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "rpc/wire/message.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc {

class RPC_SecurityHeader;

inline constexpr std::size_t kPreambleLen = 12;
// The largest frame, and the largest header and body length.
inline constexpr std::int64_t kMaxMessageLen = 2147483647;
// Both lengths of an authentication packet's preamble.
inline constexpr std::uint32_t kAuthMarker = 0xFFFFFFFF;
// The first byte of the checksum field senders write (the key of fixed32 field 14), and of the
// header-only form receivers also accept (field 21, whose key takes two bytes: 0xAD 0x01).
inline constexpr std::uint8_t kChecksumKey = 0x75;
inline constexpr std::uint8_t kHeaderChecksumKey = 0xAD;
inline constexpr std::size_t kChecksumFieldLen = 5;
inline constexpr std::size_t kHeaderChecksumFieldLen = 6;

// The little-endian 32-bit words of the frame layout.
constexpr std::uint32_t LoadLE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
constexpr void StoreLE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The preamble check of header length `h` and body length `b`: the seeded 32-bit hash of their
// 8 little-endian bytes, never 0xFFFFFFFF.
std::uint32_t PreambleCheck(std::uint32_t h, std::uint32_t b);
// Writes the preamble of (h, b) into `out`. REQUIRES: out.size() >= 12.
void WritePreamble(std::span<std::uint8_t> out, std::uint32_t h, std::uint32_t b);

// Whether a frame of header region `h` and body `b` bytes is longer than kMaxMessageLen.
constexpr bool FrameTooLong(std::int64_t h, std::int64_t b) {
  return h > kMaxMessageLen || b > kMaxMessageLen || static_cast<std::int64_t>(kPreambleLen) + h + b > kMaxMessageLen;
}
// The sender's failure for such a frame: "rpc: %d-byte message overflows maximum message length
// of %d" with the frame length.
base::Error FrameOverflowError(std::int64_t h, std::int64_t b);

// The standard Adler-32 (start value 1) of `data`.
std::uint32_t Adler32(base::ByteView data);

// The requested-protection number (0 same as applied, 1 none, 2 integrity, 3 privacy) that a
// sender at `level` reports for a call that asked for privacy or integrity. A level below what
// was asked logs an ERROR and reports 0.
std::int32_t getRequestedProtectionType(SecurityLevel level, bool privacy, bool integrity);

// Sets wireSecurityLevel, signed_ and encrypted of a received message from its security header.
void setMsgSecurity(message& m, const RPC_SecurityHeader& sec);

// The name of a request type ("CHANNEL_OPTIONS"), or its number for one the schema does not name.
std::string requestTypeName(std::int32_t type);

// The identity of a header (its type and id), which the encrypted copy of a privacy-level frame's
// header must share with the clear one. Prints as "{TYPE id}", the type by its request type name.
struct msgHdr {
  std::int32_t typ = 0;
  std::uint64_t id = 0;
  friend bool operator==(const msgHdr&, const msgHdr&) = default;
  std::string String() const;
};
// The identity of an RPC_Request or RPC_Response; any other message ends the process with
// "invalid header message type".
msgHdr msgHdrOf(const google::protobuf::Message& header);

// A privacy-level plaintext split into the full header and the payload (views into
// `plaintext`): a varint header length, the header, then the payload. Fails with "could not parse
// varint header size in encrypted payload" or "%d-byte encrypted header larger than %d-byte
// remaining data".
struct IntegrityPrivacyParts {
  base::ByteView header;
  base::ByteView payload;
};
base::Result<IntegrityPrivacyParts> ParseMessageIntegrityPrivacy(base::ByteView plaintext);

}  // namespace rpc
