/*
 * Exchanges authentication messages in the framing that precedes ordinary calls. Every frame
 * starts with three little-endian 32-bit words: two markers and a length for an authentication
 * message, otherwise header length, payload length and a check over both. The reader loops past
 * health checks until an authentication message, a failure notice or an error ends it. Failed
 * reads and writes come back as unreachable, while malformed input gets errors of its own.
 */
#include "rpc/conn/auth_frames.h"

#include <array>
#include <cstring>
#include <string>

#include "base/format.h"
#include "base/log/log.h"
#include "base/protodeps/protodeps.h"
#include "rpc/core/errors.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/wire/frame.h"
#include "rpc/wire/internal/frame_io.h"
#include "rpc/wire/message.h"

namespace rpc {
namespace {

base::Error unreachable(const base::Error& err) { return rpcstatus::Default(err, rpcstatus::kUnreachable).Err(); }

base::Error invalidSize(std::string_view connName, std::uint32_t h, std::uint32_t p) {
  base::log::Errorf("RPC(%s): invalid packet size before authentication: %#x %#x", connName, h, p);
  return ErrMissingAuthMessage().Err();
}

bool parseInto(google::protobuf::Message& out, base::ByteView bytes) {
  out.Clear();
  return out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// Requires that readBody has just put at least n bytes in the buffer; a zero length does not touch
// the buffer.
base::ByteView bufView(const message& m, std::size_t n) { return n == 0 ? base::ByteView() : m.buf->span().first(n); }

}  // namespace

base::Error writeAuth(FrameWriter& w, const RPC_AuthMessage& m) {
  const std::size_t len = m.ByteSizeLong();
  if (kPreambleLen + len > static_cast<std::size_t>(kMaxMessageLen)) return ErrAuthMessageTooLong().Err();
  base::Bytes frame(kPreambleLen + len);
  // The marker stands where both lengths would be, so a 5-byte message goes out as marker, marker,
  // 5 and its 5 bytes, in a single write.
  StoreLE32(frame.data(), kAuthMarker);
  StoreLE32(frame.data() + 4, kAuthMarker);
  StoreLE32(frame.data() + 8, static_cast<std::uint32_t>(len));
  if (len > 0 && !m.SerializeToArray(frame.data() + kPreambleLen, static_cast<int>(len))) {
    return base::protodeps::kErrParse;
  }
  if (base::Error err = w.Write(frame)) return unreachable(err);
  return {};
}

// `m` is complete only when the returned error is empty, and `failure`, which may be null, is set
// only together with the connection-failure error.
base::Error readAuth(base::Reader& r, std::string_view connName, bool optIn, RPC_AuthMessage& m,
                     std::unique_ptr<ConnectionFailureStatus>* failure) {
  MessagePtr frame = msgalloc(0);  // its buffer is reused by every frame of the loop
  for (;;) {
    std::array<std::uint8_t, kPreambleLen> pre{};
    if (base::Error err = internal::readFull(r, pre)) return unreachable(err);
    const std::uint32_t h = LoadLE32(pre.data());
    const std::uint32_t p = LoadLE32(pre.data() + 4);
    const std::uint32_t c = LoadLE32(pre.data() + 8);

    // Tested before the checksum, because the third word is a length here.
    if (h == kAuthMarker && p == kAuthMarker) {
      // The peer chose this length, so it is bounded before the body is read.
      if (c > kMaxAuthMessageLen) return ErrAuthMessageTooLong().Err();
      if (base::Error err = internal::readBody(r, *frame, c)) return unreachable(err);
      if (!parseInto(m, bufView(*frame, c))) return base::protodeps::kErrParse;
      return {};
    }

    if (c != PreambleCheck(h, p)) {
      // The text of an HTTP reply was taken for a preamble. A single further read adds up to 256
      // bytes to the log, or nothing if it fails.
      if (std::memcmp(pre.data(), "HTTP/", 5) == 0) {
        std::array<std::uint8_t, 256> more{};
        auto n = r.Read(more);
        const std::string rest = n ? std::string(reinterpret_cast<const char*>(more.data()), *n) : std::string();
        base::log::Errorf("RPC(%s): received HTTP response instead of authentication packet:\n%s%s", connName,
                          std::string(reinterpret_cast<const char*>(pre.data()), pre.size()), rest);
        return ErrHTTPResponseInsteadOfAuth().Err();
      }
      base::log::Errorf("RPC(%s): bad length checksum before authentication: %#x %#x %#x", connName, h, p, c);
      return ErrCorruptedHeaderLengths().Err();
    }

    // Every pre-authentication header is small; only a connection-failure notice (with the
    // opt-in on) may carry a payload, read once its header says what it is.
    if (h > kMaxPreAuthHeaderLen || (!optIn && p != 0)) return invalidSize(connName, h, p);
    if (base::Error err = internal::readBody(r, *frame, h)) return unreachable(err);
    RPC_Response hdr;
    if (!parseInto(hdr, bufView(*frame, h))) {
      base::log::Errorf("RPC(%s): unmarshal before authentication: %v", connName,
                        base::Error(base::protodeps::kErrParse));
      return ErrMissingAuthMessage().Err();
    }
    if (optIn) {
      if (hdr.type() == RPC_Request::CONNECTION_FAILURE_STATUS) {
        if (p > kMaxPreAuthFailurePayloadLen) return invalidSize(connName, h, p);
        // Overwrites the header bytes in the shared buffer, which hdr no longer needs once parsed.
        if (base::Error err = internal::readBody(r, *frame, p)) return unreachable(err);
        auto notice = std::make_unique<ConnectionFailureStatus>();
        if (!notice->ParseFromArray(bufView(*frame, p).data(), static_cast<int>(p))) {
          base::log::Errorf("cannot unmarshal connection failure status: %v", base::Error(base::protodeps::kErrParse));
        }
        // A notice that did not parse is still handed over, with whatever fields were read.
        if (failure != nullptr) *failure = std::move(notice);
        return ErrConnectionFailureInsteadOfAuth().Err();
      }
      // Other frame types may carry no payload even with the opt-in on.
      if (p != 0) return invalidSize(connName, h, p);
    }
    // The payload length is 0 by now, so the next read starts at a new preamble.
    if (hdr.type() == RPC_Request::HEALTH_CHECK) continue;
    base::log::Errorf("RPC(%s): unexpected packet before authentication: %s", connName, hdr.ShortDebugString());
    return ErrMissingAuthMessage().Err();
  }
}

}  // namespace rpc
