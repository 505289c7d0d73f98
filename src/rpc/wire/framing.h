// The wire layer of the in-house RPC (rpc/wire/): statuses on the wire, and the framing of
// connections: frames with their preamble, checksums, signatures and encryption, the frame
// messages and payload compression. It uses the core.
//
// The two paths every in-house RPC frame passes: the write path (writeRPC, which builds the frame
// with packRPC and hands it to the connection's ordered writer) and the read path (startReadRPC,
// which reads one frame and decodes its header, and finishReadRPC, which checks the frame's
// signature, decrypts it, takes the delegation token and decompresses the payload).
//
// The reader task calls startReadRPC; finishReadRPC may run on another task (a call's), one at
// a time per message. writeRPC may be called from any task; it changes the header it is given
// (security header, payload format and size, and for the time of the call the encrypted
// extensions), so a header must not be shared with another task while it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/signal/signal.h"
#include "base/status/status.h"
#include "rpc/wire/framing_conn.h"
#include "rpc/wire/message.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc {

class MethodDesc;
class StreamDesc;

// The result of startReadRPC: the header message it decoded into, the frame's message (null
// after a failure), the bytes consumed from the connection and the failure.
struct readRPCReq {
  google::protobuf::Message* hdr = nullptr;
  MessagePtr msg;
  std::int64_t n = 0;
  base::Error err;

  std::string String() const;
};

// Reads one frame from the connection and decodes its header into `header` (an RPC_Request or an
// RPC_Response, or any other header message). Failures: a read error (UNREACHABLE unless it is an
// RPC status), "unexpected auth message", "header lengths corrupted", "message too long",
// "header/payload checksum mismatch" and the header's decoding error. Frames longer than 2^31-1
// bytes are refused after their preamble, and the frame's buffer grows with the bytes received,
// so a peer's announced lengths cost no memory it does not send.
readRPCReq startReadRPC(FramingConn& conn, google::protobuf::Message& header);

// Completes a frame started by startReadRPC: verifies or decrypts it by its security header,
// takes the delegation token and decompresses the payload, then fills msg->hd. With `err` set,
// or on any failure, frees the message and returns the error.
base::Result<MessagePtr> finishReadRPC(FramingConn& conn, google::protobuf::Message& header, MessagePtr msg,
                                       std::int64_t n, base::Error err);

// The header of a frame being written: a header message, or header bytes already encoded (such
// as the pre-built health-check headers), written as they are and only at the no-security level.
using FrameHeader = std::variant<google::protobuf::Message*, base::ByteView>;

// The payload of a frame being written: none, a message to encode, or bytes already encoded.
using FramePayload = std::variant<std::monostate, const google::protobuf::Message*, base::ByteView>;

struct PackedFrame {
  base::ByteView frame;  // the preamble to the end of the frame, a view into m.buf
  base::Bytes payCopy;   // the whole uncompressed payload, when asked for
};

// Builds the frame of `header` and `payload` in m.buf at m.wireSecurityLevel (which the caller
// set): chooses the payload format, adds the security header, encodes the payload behind room
// reserved for the header, keeps the observers' copy in m.hd (at most `logLimit` bytes when
// `limited`, none for an encrypted call that is not privacy-boosted unless the test-only option
// says otherwise), compresses, then writes the header, the checksum, signature or encryption,
// and the preamble. A request's encrypted extensions are back in `header` whatever the outcome.
base::Result<PackedFrame> packRPC(FramingConn& conn, const base::ContextPtr& ctx, std::int64_t logLimit,
                                  bool limited, message& m, FrameHeader header, FramePayload payload,
                                  bool keepCopy, std::int32_t requestedFormat);

// writeRPC flags.
inline constexpr unsigned kWriteKeepPayloadCopy = 1;  // return the uncompressed payload in payCopy
inline constexpr unsigned kWriteInBackground = 2;     // queue a copy of the frame and return at once

struct writeRPCResp {
  std::int64_t n = 0;
  base::status::Status st;
  bool encodeFailure = false;
  bool timeout = false;
  bool completeTimeout = false;
  base::Bytes payCopy;

  std::string String() const;
};

// Sets m.wireSecurityLevel from m's flags, packs the frame and writes it on the connection's
// ordered writer (waiting for its turn unless kWriteInBackground; `ctx` and `abort` end the wait).
// A null `conn` gives "not connected". A write that fails leaves m without its frame buffer,
// which the writer may still hold.
writeRPCResp writeRPC(FramingConn* conn, const base::ContextPtr& ctx, message& m, FrameHeader header,
                      FramePayload payload, const MethodDesc* md, const StreamDesc* sd, unsigned flags,
                      const base::Signal* abort, std::int32_t requestedFormat);

// The payload format a frame is sent in: none while `onlyWhenCongested` holds and the host is
// known not to be congested (`notCongested`); otherwise the smaller of the requested and the
// peer's highest format, the in-house block format (2) sent as snappy (1).
std::int32_t choosePayloadFormat(std::int32_t requested, std::int32_t peerMax, bool onlyWhenCongested,
                                 bool notCongested);

}  // namespace rpc
