// The read path: startReadRPC and finishReadRPC.
#include <algorithm>
#include <cstring>

#include "base/eof.h"
#include "base/format.h"
#include "base/io.h"
#include "base/log/log.h"
#include "base/protodeps/protodeps.h"
#include "rpc/core/errors.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/wire/frame.h"
#include "rpc/wire/framing.h"
#include "rpc/wire/internal/frame_io.h"
#include "rpc/wire/payload_compression.h"

namespace rpc {
namespace internal {

// The frame buffer starts at this size (or the frame's, when smaller) and doubles as bytes
// arrive, so a frame's buffer never holds much more than what its sender sent. The first buffer
// has room for the first doubling, so that a frame a little longer than the chunk (a 64 KiB
// message with its header) grows in place instead of into a copy.
constexpr std::size_t kFirstReadChunk = 64 * 1024;

// Fills out completely or fails. The end of the stream before the first byte stays kErrEOF, while
// an end after some bytes becomes kErrUnexpectedEOF, so a caller can tell a stream that stopped
// between reads from one cut short. An empty out succeeds without a read.
base::Error readFull(base::Reader& r, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = r.Read(out.subspan(got));
    if (!n) {
      if (base::Is(n.error(), base::kErrEOF)) return got == 0 ? base::kErrEOF : base::kErrUnexpectedEOF;
      return n.error();
    }
    // A reader that returns nothing and no error would otherwise keep this loop spinning.
    if (*n == 0) return base::kErrNoProgress;
    got += *n;
  }
  return {};
}

// Enlarges the buffer only when the bytes so far have filled it: a 200000-byte frame is read up to
// 65536, then 131072, then 200000. A total of 0 reads nothing and succeeds.
base::Error readBody(base::Reader& r, message& m, std::size_t total) {
  bufresize(m.buf, std::min(total, 2 * kFirstReadChunk));
  m.buf->resize(std::min(total, kFirstReadChunk));
  std::size_t got = 0;
  while (got < total) {
    if (got == m.buf->size()) bufresize(m.buf, std::min(total, 2 * got));
    const std::size_t want = m.buf->size() - got;
    if (base::Error err = readFull(r, m.buf->span().subspan(got, want))) {
      // readFull counts from zero for each chunk, so an end of stream on a chunk border looks like
      // a plain end to it; once got is above zero that is the middle of a frame.
      return base::Is(err, base::kErrEOF) && got > 0 ? base::Error(base::kErrUnexpectedEOF) : err;
    }
    got += want;
  }
  return {};
}

}  // namespace internal

namespace {

using internal::readBody;
using internal::readFull;

namespace rs = rpcstatus;

// For failures to read the stream; startReadRPC returns the errors of its own checks and of
// unpacking without it.
base::Error asUnreachable(const base::Error& err) { return rs::Default(err, rs::kUnreachable).Err(); }

// The int cast relies on a length below 2^31, which the frame limit in startReadRPC ensures for a
// header region taken off the wire.
base::Error parseHeader(google::protobuf::Message& header, base::ByteView bytes) {
  header.Clear();
  if (!header.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return base::protodeps::kErrParse;
  return {};
}

// Takes the checksum field off the front of m.hdr and checks it, then decodes the header.
base::Error startUnpackRPC(message& m, google::protobuf::Message& header) {
  // Turns true only when a checksum field was present and matched.
  m.checksum = false;
  base::ByteView hdr = m.hdr;
  // A shorter region or another first byte means there is no checksum field, and the header is
  // decoded as it stands. For a 13-byte region that starts with kChecksumKey and a 100-byte body,
  // 8 header bytes remain and the sum covers 108 bytes.
  if (hdr.size() >= kChecksumFieldLen && (hdr[0] == kChecksumKey || hdr[0] == kHeaderChecksumKey)) {
    std::uint32_t expected;
    base::ByteView covered;
    if (hdr[0] == kChecksumKey) {
      expected = LoadLE32(hdr.data() + 1);
      hdr = hdr.subspan(kChecksumFieldLen);
      // The rest of the header and the whole body, which follow it in the buffer.
      covered = base::ByteView(hdr.data(), hdr.size() + m.pay.size());
    } else {
      // The header-only form needs six bytes; five cannot hold it.
      if (hdr.size() < kHeaderChecksumFieldLen) return ErrChecksumMismatch().Err();
      // The key takes two bytes in this form, so the sum starts at offset 2.
      expected = LoadLE32(hdr.data() + 2);
      hdr = hdr.subspan(kHeaderChecksumFieldLen);
      covered = hdr;
    }
    const std::uint32_t computed = Adler32(covered);
    if (computed != expected) {
      base::log::Errorf("RPC: bad adler32 checksum: %#x, %#x", expected, computed);
      return ErrChecksumMismatch().Err();
    }
    m.checksum = true;
  }
  m.hdr = hdr;
  return parseHeader(header, hdr);
}

// The security header of a request or response header; none for other header types.
const RPC_SecurityHeader* securityHeaderOf(const google::protobuf::Message& header) {
  if (const auto* req = dynamic_cast<const RPC_Request*>(&header)) {
    return req->has_sec_header() ? &req->sec_header() : nullptr;
  }
  if (const auto* resp = dynamic_cast<const RPC_Response*>(&header)) {
    return resp->has_sec_header() ? &resp->sec_header() : nullptr;
  }
  return nullptr;
}

// Splits the trailing signature off m.pay, verifies what precedes it, and only then decrypts a
// request's encrypted extensions in place, so that later code reads them as plaintext.
base::Error verifySigned(FramingConn& conn, google::protobuf::Message& header, message& m) {
  FramingSecurity& sec = conn.Security();
  // A negative length would turn into a huge size_t, so it counts as no signature.
  const auto s = static_cast<std::size_t>(std::max(sec.SignatureLen(), 0));
  if (m.pay.size() < s) return base::Errorf("rpc: %d-byte signed payload shorter than %d-byte signature", m.pay.size(), s);
  const base::ByteView signature = m.pay.last(s);
  // Must come before signedBytes is built, whose length is taken from the shortened m.pay. With a
  // 40-byte header and no checksum field, a 116-byte body and a 16-byte signature leave a payload
  // of 100 and a signed range of 140.
  m.pay = m.pay.first(m.pay.size() - s);
  // The buffer holds the frame from its header region on.
  const base::ByteView signedBytes(m.buf->data(), m.hdr.size() + m.pay.size());
  if (base::Error err = sec.Verify(signedBytes, signature)) return err;
  auto* req = dynamic_cast<RPC_Request*>(&header);
  if (req == nullptr || !req->has_encrypted_extensions() || req->encrypted_extensions().empty()) return {};
  auto plain = sec.Decrypt(base::AsBytes(req->encrypted_extensions()));
  if (!plain) return plain.error();
  // Decryption may succeed without yielding a value; the field is then cleared so that no
  // ciphertext stays in it.
  if (!plain->has_value()) {
    req->clear_encrypted_extensions();
  } else {
    req->set_encrypted_extensions(std::string(base::AsString(**plain)));
  }
  return {};
}

base::Error decryptPrivate(FramingConn& conn, google::protobuf::Message& header, message& m,
                           std::int64_t delegation) {
  FramingSecurity& sec = conn.Security();
  auto plain = sec.DecryptWithPeer(m.pay, delegation, sec.MutableRemotePeer());
  if (!plain) return plain.error();
  // The parts below are views into this plaintext, so the message has to own it before it is
  // split.
  m.plain = std::move(*plain);
  auto parts = ParseMessageIntegrityPrivacy(m.plain);
  if (!parts) return base::Errorf("rpc: %v", parts.error());
  // Taken before parseHeader, which overwrites header with the decrypted copy.
  const msgHdr outer = msgHdrOf(header);
  if (base::Error err = parseHeader(header, parts->header)) return err;
  m.hdr = parts->header;
  m.pay = parts->payload;
  const msgHdr inner = msgHdrOf(header);
  if (inner != outer) {
    return base::Errorf("rpc: encrypted message header does not match plaintext message header: %v != %v", inner,
                        outer);
  }
  return {};
}

// Undoes the sender's layers in order: signature or encryption, then the delegation token, then
// compression. Each step shortens or replaces m.pay for the next one.
base::Error finishUnpackRPC(FramingConn& conn, google::protobuf::Message& header, message& m, std::int64_t n) {
  // Recorded first, because the steps below change m.pay and hd.WirePayLen must report the body as
  // it arrived.
  const auto wirePayLen = static_cast<std::int64_t>(m.pay.size());
  m.signed_ = false;
  m.encrypted = false;
  m.wireSecurityLevel = SecurityLevel::kNone;
  std::int64_t delegation = 0;
  if (const RPC_SecurityHeader* sec = securityHeaderOf(header)) {
    setMsgSecurity(m, *sec);
    // Copied out now because sec points into header, which decryptPrivate clears and parses again.
    delegation = sec->delegation();
  }
  if (m.wireSecurityLevel == SecurityLevel::kIntegrity) {
    if (base::Error err = verifySigned(conn, header, m)) return err;
  } else if (m.wireSecurityLevel == SecurityLevel::kPrivacy) {
    if (base::Error err = decryptPrivate(conn, header, m, delegation)) return err;
  }
  // The fields below are read after decryption, so at the privacy level they come from the
  // decrypted header.
  const auto* req = dynamic_cast<const RPC_Request*>(&header);
  const auto* resp = dynamic_cast<const RPC_Response*>(&header);
  m.privacyBoosted = req != nullptr && req->payload_display_when_private();
  std::int32_t format = 0;
  std::int64_t originalSize = 0;
  if (req != nullptr && req->has_payload_format()) {
    format = req->payload_format();
    originalSize = req->original_payload_size();
  } else if (resp != nullptr && resp->has_payload_format()) {
    format = resp->payload_format();
    originalSize = resp->original_payload_size();
  }
  // The token sits behind the payload and has to come off before decompression. A delegation of 20
  // on a 100-byte payload leaves 80 bytes. The range check comes first, since a negative value
  // would become a huge size_t.
  if (delegation != 0) {
    if (delegation < 0 || delegation > static_cast<std::int64_t>(m.pay.size())) {
      return base::Errorf("rpc: invalid value for delegation byte size %d (payload size: %d)", delegation,
                          m.pay.size());
    }
    const auto d = static_cast<std::size_t>(delegation);
    m.delegationToken = m.pay.last(d);
    m.pay = m.pay.first(m.pay.size() - d);
  }
  if (base::Error err = decompressPayload(format, m, originalSize)) return err;
  m.hd.Pay = m.pay;
  // The cast fits for the n that startReadRPC reports, which is at most kMaxMessageLen.
  m.hd.WireLen = static_cast<int>(n);
  m.hd.WirePayLen = static_cast<int>(wirePayLen);
  m.hd.PayLen = static_cast<int>(m.pay.size());
  return {};
}

}  // namespace

std::string readRPCReq::String() const {
  return base::Sprintf("{hdr:%p msg:%s n:%d err:%v}", hdr, msg ? msg->String() : std::string("<nil>"), n, err);
}

// Reads one frame and decodes its clear header; signature, decryption and decompression wait for
// finishReadRPC. The lambda lets every early return land in res.err and still reach the log line
// below.
readRPCReq startReadRPC(FramingConn& conn, google::protobuf::Message& header) {
  readRPCReq res;
  res.hdr = &header;
  res.err = [&]() -> base::Error {
    std::uint8_t preamble[kPreambleLen];
    if (base::Error err = readFull(conn.FrameReader(), preamble)) return asUnreachable(err);
    // n follows the progress made: it stays 0 when the preamble cannot be read, 12 when the frame
    // fails before its body is complete, and the full frame length after that.
    res.n = kPreambleLen;
    const std::uint32_t h = LoadLE32(preamble), b = LoadLE32(preamble + 4), check = LoadLE32(preamble + 8);
    if (PreambleCheck(h, b) != check) {
      // PreambleCheck never yields 0xFFFFFFFF, so a preamble that is all ones fails the comparison
      // above and is told apart here from damaged lengths.
      if (h == kAuthMarker && b == kAuthMarker) return ErrUnexpectedAuthMessage().Err();
      base::log::Error("RPC: bad length checksum: ", h, b, check);
      return ErrCorruptedHeaderLengths().Err();
    }
    // The whole frame, not only each length, must stay within the limit the sender keeps.
    if (FrameTooLong(h, b)) return ErrMessageTooLong().Err();
    MessagePtr m = msgalloc(0);
    if (base::Error err = readBody(conn.FrameReader(), *m, std::size_t{h} + b)) return asUnreachable(err);
    // The views are taken only after readBody, because growing the buffer can move it.
    m->hdr = m->buf->view().first(h);
    m->pay = m->buf->view().subspan(h, b);
    res.n = static_cast<std::int64_t>(kPreambleLen) + h + b;
    if (base::Error err = startUnpackRPC(*m, header)) return err;
    // Set last, so a failed start leaves msg null and m is released with the lambda.
    res.msg = std::move(m);
    return {};
  }();
  if (auto v = base::log::V(2)) v.Infof("%v.startReadRPC() = %s", conn.String(), res.String());
  return res;
}

// Takes what startReadRPC returned, error included: a given err skips the unpacking and comes back
// unchanged. On any failure the message goes to msgfree; on success it passes to the caller.
base::Result<MessagePtr> finishReadRPC(FramingConn& conn, google::protobuf::Message& header, MessagePtr msg,
                                       std::int64_t n, base::Error err) {
  if (!err && msg == nullptr) err = base::Error("rpc: finishReadRPC without a message");
  if (!err) err = finishUnpackRPC(conn, header, *msg, n);
  if (err) {
    msgfree(msg);
    return std::unexpected(err);
  }
  return msg;
}

}  // namespace rpc
