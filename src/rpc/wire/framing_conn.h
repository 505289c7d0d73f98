// What the frame read and write paths use of a connection: its side, its reader, its ordered
// writer, its security object and the highest payload format its peer accepts. The framed
// connection implements FramingConn; its security object implements FramingSecurity, which the
// full security-object interface extends.
//
// A security object is shared by every call on its connection: its operations must accept
// concurrent calls. The framing layer calls them without any lock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/reader.h"
#include "base/result.h"

namespace rpc {

namespace rpctypes {
struct Peer;
}  // namespace rpctypes

class WriterList;

// The framing operations of a connection's security object.
class FramingSecurity {
 public:
  virtual ~FramingSecurity() = default;
  // The id of the security session, written into every protected frame's security header.
  virtual std::uint64_t SessionID() = 0;
  // The number of bytes a signature adds to a frame.
  virtual int SignatureLen() = 0;
  // The signature of `data`, SignatureLen() bytes long.
  virtual base::Result<base::Bytes> Sign(base::ByteView data) = 0;
  // Empty when `signature` is this session's signature of `data`.
  virtual base::Error Verify(base::ByteView data, base::ByteView signature) = 0;
  // The ciphertext of `plaintext` (an empty result stands for none).
  virtual base::Result<base::Bytes> Encrypt(base::ByteView plaintext) = 0;
  // The plaintext of `ciphertext`, or none at all.
  virtual base::Result<std::optional<base::Bytes>> Decrypt(base::ByteView ciphertext) = 0;
  // The plaintext of a privacy-level frame's body. `delegation` is the length of the delegation
  // token that the frame's security header announces; `peer` (may be null) is the connection's
  // peer record, which the security protocol may update.
  virtual base::Result<base::Bytes> DecryptWithPeer(base::ByteView ciphertext, std::int64_t delegation,
                                                    rpctypes::Peer* peer) = 0;
  // The connection's peer record that DecryptWithPeer may update, or null.
  virtual rpctypes::Peer* MutableRemotePeer() = 0;
};

// Which end of a connection this process is.
enum class Side : bool { kClient = false, kServer = true };
// "client" or "server".
inline const char* SideText(Side side) { return side == Side::kServer ? "server" : "client"; }

class FramingConn {
 public:
  virtual ~FramingConn() = default;
  virtual Side side() const = 0;
  // Where frames are read from; used by one reader task at a time.
  virtual base::Reader& FrameReader() = 0;
  // Where frames are written, in ticket order.
  virtual WriterList& FrameWriter() = 0;
  virtual FramingSecurity& Security() = 0;
  // The highest payload format the peer accepts.
  virtual std::int32_t MaxSupportedCompressionFormat() const = 0;
  // The connection's text form, at the start of its log lines.
  virtual std::string String() const = 0;
};

}  // namespace rpc
