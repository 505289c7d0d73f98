// The write path: writeRPC and packRPC.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>

#include "base/format.h"
#include "base/log/log.h"
#include "rpc/core/congestion.h"
#include "rpc/core/options.h"
#include "rpc/core/redact.h"
#include "rpc/core/writer_list.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/wire/frame.h"
#include "rpc/wire/framing.h"
#include "rpc/wire/payload_compression.h"
#include "rpc/wire/payload_size_hooks.h"

namespace rpc {
namespace {

namespace rs = rpcstatus;
using google::protobuf::Message;

// Room kept in front of the payload beyond twice the header: the preamble, the checksum field,
// the payload size and format the header gains, and the varint of a privacy-level frame.
constexpr std::size_t kHeaderSlack = 54;

// Puts a request's plaintext encrypted extensions back into it when packRPC returns.
class RestoreExtensions {
 public:
  RestoreExtensions() = default;
  RestoreExtensions(const RestoreExtensions&) = delete;
  RestoreExtensions& operator=(const RestoreExtensions&) = delete;
  ~RestoreExtensions() {
    // req_ stays null unless Take ran, so any other request is left alone. Once it has run, each
    // return of packRPC passes here, failures included, and the caller's header gets its plaintext
    // back.
    if (req_ != nullptr) req_->set_encrypted_extensions(std::move(plain_));
  }
  // Takes the plaintext out of `req` (keeping it until destruction) and returns it.
  const std::string& Take(RPC_Request* req) {
    req_ = req;
    plain_ = std::move(*req->mutable_encrypted_extensions());
    return plain_;
  }

 private:
  RPC_Request* req_ = nullptr;
  std::string plain_;
};

// Writes `msg` to `size` bytes at `out`; `size` must be its current ByteSizeLong(), so the message
// may not change between measuring and encoding. Required fields are checked first because the
// partial serializer would leave them out without an error.
base::Error encodeInto(const Message& msg, std::uint8_t* out, std::size_t size) {
  if (!msg.IsInitialized()) {
    return base::Errorf("rpc: cannot encode %s: missing required fields: %s", msg.GetTypeName(),
                        msg.InitializationErrorString());
  }
  if (!msg.SerializePartialToArray(out, static_cast<int>(size))) {
    return base::Errorf("rpc: cannot encode %s", msg.GetTypeName());
  }
  return {};
}

base::Error addSecurityHeader(FramingSecurity& sec, const message& m, RPC_Request* req, RPC_Response* resp,
                              RestoreExtensions& restore) {
  const SecurityLevel level = m.wireSecurityLevel;
  RPC_SecurityHeader* sh = req != nullptr ? req->mutable_sec_header() : resp->mutable_sec_header();
  // A header may be written more than once; clearing drops the token length or protection type
  // that an earlier write set and that would misdescribe this frame.
  sh->Clear();
  sh->set_session_id(sec.SessionID());
  if (level == SecurityLevel::kPrivacy) sh->set_protection_type(RPC_SecurityHeader::INTEGRITY_AND_PRIVACY);
  if (!m.delegationToken.empty()) sh->set_delegation(static_cast<std::int32_t>(m.delegationToken.size()));
  if (req == nullptr) return {};
  req->set_payload_display_when_private(m.privacyBoosted);
  if (observability::policy::rpcdefaults::SendRequestedSecurityLevel()) {
    const std::int32_t requested = getRequestedProtectionType(level, m.encrypted, m.signed_);
    if (requested != 0) sh->set_requested_protection_type(requested);
  }
  // At the integrity level the header travels readable, so the extensions are encrypted by
  // themselves; at the privacy level the complete header goes inside the encrypted body. This has
  // to precede the measuring of the header, since the ciphertext may differ in length.
  if (level == SecurityLevel::kIntegrity && req->has_encrypted_extensions()) {
    const std::string& plain = restore.Take(req);
    auto cipher = sec.Encrypt(base::AsBytes(plain));
    if (!cipher) return cipher.error();
    req->set_encrypted_extensions(std::string(base::AsString(*cipher)));
  }
  return {};
}

}  // namespace

std::int32_t choosePayloadFormat(std::int32_t requested, std::int32_t peerMax, bool onlyWhenCongested,
                                 bool notCongested) {
  if (onlyWhenCongested && notCongested) return 0;
  const std::int32_t format = std::min(requested, peerMax);
  // Mapped after the minimum, so a 2 that came from the peer's limit is caught too: requested 3
  // with a peer maximum of 2 gives 2, sent as 1.
  return format == 2 ? 1 : format;
}

// Works from the payload outwards: the payload is put at a fixed offset and compressed there, and
// the header is then written to end exactly at that offset. The header can thus grow to record
// payload details without the payload moving, and the frame starts somewhere inside the buffer,
// not at its first byte.
base::Result<PackedFrame> packRPC(FramingConn& conn, const base::ContextPtr& ctx, std::int64_t logLimit,
                                  bool limited, message& m, FrameHeader header, FramePayload payload,
                                  bool keepCopy, std::int32_t requestedFormat) {
  const SecurityLevel level = m.wireSecurityLevel;
  Message* const* headerMsgPtr = std::get_if<Message*>(&header);
  Message* headerMsg = headerMsgPtr != nullptr ? *headerMsgPtr : nullptr;
  const base::ByteView rawHeader = headerMsg == nullptr ? std::get<base::ByteView>(header) : base::ByteView();
  auto* req = dynamic_cast<RPC_Request*>(headerMsg);
  auto* resp = dynamic_cast<RPC_Response*>(headerMsg);
  if (level != SecurityLevel::kNone && req == nullptr && resp == nullptr) {
    return std::unexpected(base::Errorf("rpc: a %s frame needs a request or response header",
                                        SecurityLevelName(level)));
  }
  // Only a security header announces the token; without one the receiver would take it for
  // payload.
  if (level == SecurityLevel::kNone && !m.delegationToken.empty()) {
    return std::unexpected(base::Error("rpc: a delegation token needs a signed or encrypted frame"));
  }

  // 1. The payload format.
  const std::int32_t format = choosePayloadFormat(
      requestedFormat, conn.MaxSupportedCompressionFormat(), RuntimeOptions().compress_only_when_congested.Load(),
      !CongestionAllowsCompression(HostCongestionState()));

  // 2. The security header.
  FramingSecurity& sec = conn.Security();
  RestoreExtensions restore;
  if (level != SecurityLevel::kNone) {
    if (base::Error err = addSecurityHeader(sec, m, req, resp, restore)) return std::unexpected(err);
  }

  // 3. Room for the header in front of the payload.
  const std::size_t h = headerMsg != nullptr ? headerMsg->ByteSizeLong() : rawHeader.size();
  // The factor of two covers the privacy level, which writes the header twice, redacted and
  // complete. For an empty unprotected request h is 0 and offset 54: step 5 adds 3 header bytes
  // and the checksum field takes 5, so the header starts at 54 - 8 = 46 and its 12-byte preamble
  // at 34.
  const std::size_t offset = 2 * h + kHeaderSlack;
  const Message* const* payloadMsgPtr = std::get_if<const Message*>(&payload);
  const Message* payloadMsg = payloadMsgPtr != nullptr ? *payloadMsgPtr : nullptr;
  const base::ByteView* payloadBytes = std::get_if<base::ByteView>(&payload);
  const std::size_t p = payloadMsg != nullptr ? payloadMsg->ByteSizeLong()
                        : payloadBytes != nullptr ? payloadBytes->size()
                                                  : 0;
  const std::size_t d = m.delegationToken.size();
  const std::size_t s = level != SecurityLevel::kNone ? static_cast<std::size_t>(std::max(sec.SignatureLen(), 0)) : 0;
  // Checked on the uncompressed length before a buffer is allocated, so an oversized payload is
  // refused even if compression would shrink it. What signing or encryption adds is counted in the
  // second check, after step 9.
  if (FrameTooLong(static_cast<std::int64_t>(h), static_cast<std::int64_t>(p + d))) {
    return std::unexpected(FrameOverflowError(static_cast<std::int64_t>(h), static_cast<std::int64_t>(p + d)));
  }
  const std::size_t need = s + d + offset + p;
  // The capacity includes the token and signature appended later. A buffer with another holder is
  // not reused: the connection's writer shares m.buf through Frame, and overwriting it could alter
  // bytes still being sent.
  if (m.buf == nullptr || m.buf->capacity() < need || m.buf.use_count() > 1) {
    buffree(m.buf);
    m.buf = bufalloc(need);
  }
  m.buf->resize(offset + p);

  // 4. The payload.
  std::uint8_t* const payAt = m.buf->data() + offset;
  if (payloadMsg != nullptr) {
    if (base::Error err = encodeInto(*payloadMsg, payAt, p)) return std::unexpected(err);
  } else if (p > 0) {
    std::memcpy(payAt, payloadBytes->data(), p);
  }
  const std::size_t D = p;

  // 5. Its size and format in the header.
  if (req != nullptr) {
    req->set_original_payload_size(static_cast<std::int64_t>(D));
    if (format != 0) req->set_payload_format(format);
  } else if (resp != nullptr) {
    resp->set_original_payload_size(static_cast<std::int64_t>(D));
    if (format != 0) resp->set_payload_format(format);
  }

  // 6. What observers may see of it.
  m.logged.clear();
  // Pay views m.logged, so it is dropped along with the old contents. No value means the payload
  // is withheld; a limit of 0 gives a present but empty view.
  m.hd.Pay = std::nullopt;
  const bool hidden = m.encrypted && !m.privacyBoosted && !RuntimeOptions().test_only_log_private_payloads.Load();
  if (!hidden) {
    std::size_t keep = D;
    // With D = 10, a limit of 4 keeps 4 bytes and 40 keeps 10. The floor of 0 comes before the
    // unsigned cast, which would turn -1 into a huge limit.
    if (limited) keep = std::min<std::size_t>(D, static_cast<std::size_t>(std::max<std::int64_t>(logLimit, 0)));
    m.logged.assign(payAt, payAt + keep);
    m.hd.Pay = base::ByteView(m.logged);
  }
  PackedFrame out;
  // This copy ignores both the limit and `hidden`, and is taken before compression changes the
  // payload.
  if (keepCopy) out.payCopy.assign(payAt, payAt + D);

  // 7. Compression, then the delegation token.
  if (base::Error err = compressPayload(ctx, format, m.buf, offset)) return std::unexpected(err);
  if (d > 0) {
    // Compression may have changed the size, so the end is read again. The token itself stays
    // uncompressed, and step 9 signs or encrypts it with the rest.
    const std::size_t end = m.buf->size();
    bufresize(m.buf, end + d);
    std::memcpy(m.buf->data() + end, m.delegationToken.data(), d);
  }

  // 8. The header, ending where the payload starts.
  std::unique_ptr<Message> redacted;
  std::size_t fullLen = headerMsg != nullptr ? headerMsg->ByteSizeLong() : rawHeader.size();
  std::size_t regionLen;  // the header region of the preamble
  std::size_t headerLen;  // everything written in front of the payload
  if (level == SecurityLevel::kPrivacy) {
    redacted = RedactHeader(*headerMsg);
    regionLen = redacted->ByteSizeLong();
    // The varint and the complete header belong to the encrypted part; the varint tells the
    // receiver where that header ends. A complete header of 200 bytes takes a 2-byte varint.
    headerLen = regionLen + google::protobuf::io::CodedOutputStream::VarintSize64(fullLen) + fullLen;
  } else if (level == SecurityLevel::kIntegrity) {
    regionLen = headerLen = fullLen;
  } else {
    regionLen = headerLen = kChecksumFieldLen + fullLen;
  }
  // Must precede the subtractions below: they are unsigned, so a header larger than its room would
  // wrap to an offset far outside the buffer.
  if (headerLen + kPreambleLen > offset) {
    base::log::Fatalf("header and preamble (%d bytes) overran padding (%d bytes)", headerLen + kPreambleLen, offset);
  }
  const std::size_t start = offset - headerLen;
  std::uint8_t* at = m.buf->data() + start;
  if (level == SecurityLevel::kPrivacy) {
    if (base::Error err = encodeInto(*redacted, at, regionLen)) return std::unexpected(err);
    at = google::protobuf::io::CodedOutputStream::WriteVarint64ToArray(fullLen, at + regionLen);
  } else if (level == SecurityLevel::kNone) {
    // Just the key is written now; the four value bytes after it wait for step 9, when everything
    // they cover is in place.
    at[0] = kChecksumKey;
    at += kChecksumFieldLen;
  }
  if (headerMsg != nullptr) {
    if (base::Error err = encodeInto(*headerMsg, at, fullLen)) return std::unexpected(err);
  } else if (fullLen > 0) {
    std::memcpy(at, rawHeader.data(), fullLen);
  }

  // 9. The signature, the encryption or the checksum.
  if (level == SecurityLevel::kIntegrity) {
    // The signature covers the header, the payload and the token, but not the preamble, which is
    // written later and counts the signature in its body length.
    auto signature = sec.Sign(m.buf->view().subspan(start));
    if (!signature) return std::unexpected(signature.error());
    const std::size_t end = m.buf->size();
    bufresize(m.buf, end + signature->size());
    if (!signature->empty()) std::memcpy(m.buf->data() + end, signature->data(), signature->size());
  } else if (level == SecurityLevel::kPrivacy) {
    // Encryption starts after the redacted header, which stays readable. The ciphertext replaces
    // the rest in place and may differ in length, hence the resize before the copy.
    auto cipher = sec.Encrypt(m.buf->view().subspan(start + regionLen));
    if (!cipher) return std::unexpected(cipher.error());
    bufresize(m.buf, start + regionLen + cipher->size());
    if (!cipher->empty()) std::memcpy(m.buf->data() + start + regionLen, cipher->data(), cipher->size());
  } else {
    // The value goes one byte past the start, behind the key, and the sum begins after the whole
    // field, so it does not cover itself.
    StoreLE32(m.buf->data() + start + 1, Adler32(m.buf->view().subspan(start + kChecksumFieldLen)));
  }

  // 10 to 12. The frame's length and its preamble.
  const std::size_t bodyLen = m.buf->size() - start - regionLen;
  if (FrameTooLong(static_cast<std::int64_t>(regionLen), static_cast<std::int64_t>(bodyLen))) {
    return std::unexpected(
        FrameOverflowError(static_cast<std::int64_t>(regionLen), static_cast<std::int64_t>(bodyLen)));
  }
  const std::size_t frameStart = start - kPreambleLen;
  WritePreamble(m.buf->span().subspan(frameStart, kPreambleLen), static_cast<std::uint32_t>(regionLen),
                static_cast<std::uint32_t>(bodyLen));

  // 13. What the message records of the frame.
  m.hdr = m.buf->view().subspan(start, regionLen);
  // Both views hold only while m.buf is neither resized nor released. m.pay is the body as sent,
  // with its token and signature or as ciphertext, not the plain payload.
  m.pay = m.buf->view().subspan(start + regionLen, bodyLen);
  // Frames are at most 2^31-1 bytes, so every length fits.
  m.hd.PayLen = static_cast<int>(D);
  m.hd.WirePayLen = static_cast<int>(bodyLen);
  m.hd.WireLen = static_cast<int>(kPreambleLen + regionLen + bodyLen);
  out.frame = m.buf->view().subspan(frameStart);
  return out;
}

std::string writeRPCResp::String() const {
  return base::Sprintf("{n:%d st:%v encodeFailure:%t timeout:%t completeTimeout:%t payCopy:%d bytes}", n,
                       st.String(), encodeFailure, timeout, completeTimeout, payCopy.size());
}

writeRPCResp writeRPC(FramingConn* conn, const base::ContextPtr& ctx, message& m, FrameHeader header,
                      FramePayload payload, const MethodDesc* md, const StreamDesc* sd, unsigned flags,
                      const base::Signal* abort, std::int32_t requestedFormat) {
  m.wireSecurityLevel = m.privacyBoosted || m.encrypted ? SecurityLevel::kPrivacy
                        : m.signed_                     ? SecurityLevel::kIntegrity
                                                        : SecurityLevel::kNone;
  writeRPCResp res;
  // The work sits in a lambda so that its early returns still reach the log line and the common
  // return below.
  [&] {
    if (conn == nullptr) {
      res.st = base::status::Status(rs::RPCSpace(), rs::kUnreachable, "not connected");
      return;
    }
    const bool server = conn->side() == Side::kServer;
    const PayloadLimit limit = maxPayloadSize(md, sd, server ? 3 : 0);
    auto packed = packRPC(*conn, ctx, limit.limit, limit.limited, m, header, payload,
                          (flags & kWriteKeepPayloadCopy) != 0, requestedFormat);
    if (!packed) {
      // Set for signing, encryption and length failures as well as for encoding. Nothing has
      // reached the writer yet, so the connection's other frames are unaffected.
      res.encodeFailure = true;
      res.st = rs::Default(packed.error(), server ? rs::kServerError : rs::kClientError);
      if (base::log::V(2)) {
        base::log::Errorf("%v: dropping a write due to packRPC failure: %v", conn->String(), packed.error());
      }
      return;
    }
    res.payCopy = std::move(packed->payCopy);
    const base::ByteView frame = packed->frame;
    if ((flags & kWriteInBackground) != 0) {
      // The copy lets the caller reuse m.buf at once. n is the length queued, and a later failure
      // to send it does not show in this result.
      conn->FrameWriter().EnqueueWrite(Frame(std::make_shared<const base::Bytes>(frame.begin(), frame.end())));
      res.n = static_cast<std::int64_t>(frame.size());
      return;
    }
    const base::Error err = conn->FrameWriter().Write(ctx, Frame(frame, m.buf), abort);
    if (!err) {
      res.n = static_cast<std::int64_t>(frame.size());
      return;
    }
    // The writer may still hold the frame's bytes: they are its to release now.
    m.buf = nullptr;
    m.hdr = m.pay = {};
    // A time-out while waiting comes before the frame's turn; one while writing may leave part of
    // it sent. Neither sets st, so callers must look at the flags too.
    if (base::Is(err, kErrTimeoutWaitingToWrite)) {
      res.timeout = res.completeTimeout = true;
    } else if (base::Is(err, kErrTimeoutWhileWriting)) {
      res.timeout = true;
    } else if (res.st.is_null()) {
      res.st = rs::Default(err, rs::kUnreachable);
    }
  }();
  if (auto v = base::log::V(2)) {
    v.Infof("%v.writeRPC(%s) = %s", conn != nullptr ? conn->String() : std::string("<nil>"), m.String(), res.String());
  }
  return res;
}

}  // namespace rpc
