/*
 * Feeds hand-built byte streams to readAuth and checks the decoded message, the status record or
 * code, the ERROR lines and the largest read asked of the stream. Small builders produce the two
 * frame shapes, authentication frames and regular RPC frames, and take the announced lengths apart
 * from the bytes sent, so a frame can promise more than it delivers. A replaying reader plays the
 * peer for reads, and a collecting writer captures what writeAuth emits for the round trip. The
 * fixture initialises the status tables before each test.
 */
#include "rpc/conn/auth_frames.h"

#include <gtest/gtest.h>

#include <string>

#include "base/eof.h"
#include "base/status/errors.h"
#include "base/status/init.h"
#include "base/testutil/log_capture.h"
#include "rpc/core/errors.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/testing/framing_peer.h"
#include "rpc/wire/frame.h"

namespace rpc {
namespace {

void PutLE32(base::Bytes& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  StoreLE32(out.data() + out.size() - 4, v);
}

// `announced` goes on the wire as given and is never compared with the body, which is how the
// tests build frames that are cut short or over the limit.
base::Bytes AuthFrameBytes(const std::string& body, std::uint32_t announced) {
  base::Bytes out;
  PutLE32(out, kAuthMarker);
  PutLE32(out, kAuthMarker);
  PutLE32(out, announced);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A regular frame of `header` padded with an unknown field to `headerLen` bytes (when larger),
// announcing `payloadLen` body bytes of which `payload` are sent.
base::Bytes PreAuthFrame(RPC_Response header, std::size_t headerLen, std::uint32_t payloadLen,
                         const std::string& payload = "") {
  std::string region = header.SerializeAsString();
  // A `headerLen` of 0 leaves the header as encoded. A larger one must exceed the encoded size by
  // at least the 4 bytes of key and length, or `pad` would wrap around.
  if (headerLen > region.size()) {
    // Field 1000 (bytes): a 2-byte key, a 2-byte length, then the padding.
    const std::size_t pad = headerLen - region.size() - 4;
    // The key is 1000 << 3 | 2 = 8002, as a varint C2 3E. The length always takes two varint
    // bytes, so `pad` must stay below 16384: a 2-byte region padded to 10000 gives pad 9994,
    // written as 8A 4E.
    region += std::string("\xC2\x3E", 2);
    region += static_cast<char>(0x80 | (pad & 0x7F));
    region += static_cast<char>(pad >> 7);
    region += std::string(pad, 'x');
  }
  base::Bytes out(kPreambleLen);
  // The preamble carries the true size of the header region but the announced payload length, so
  // only the payload can fall short of its announcement.
  WritePreamble(out, static_cast<std::uint32_t>(region.size()), payloadLen);
  out.insert(out.end(), region.begin(), region.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

RPC_Response OfType(RPC_Request::Type t) {
  RPC_Response r;
  r.set_type(t);
  return r;
}

std::string FailureNotice() {
  ConnectionFailureStatus notice;
  notice.set_type(ConnectionFailureStatus::SERVER_CONNECTION_LIMIT_REACHED);
  notice.mutable_reason()->set_code(5);
  notice.mutable_reason()->set_message("server connection limit reached");
  return notice.SerializeAsString();
}

base::Bytes Concat(base::Bytes a, const base::Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ReadAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rpcstatus::Init();
  }
};

TEST_F(ReadAuthTest, ReadsTheAuthMessageAfterSkippedHealthChecks) {
  RPC_AuthMessage sent;
  sent.set_session_id(7);
  sent.set_protocol("test");
  // The explicit length keeps the leading NUL, which would otherwise end the literal at once and
  // leave an empty token.
  sent.set_token(std::string("\0tok", 4));
  const std::string body = sent.SerializeAsString();
  // 10000 is kMaxPreAuthHeaderLen itself, so the skipped checks also show that the bound is
  // inclusive; the table below refuses 10001.
  const base::Bytes healthCheck = PreAuthFrame(OfType(RPC_Request::HEALTH_CHECK), 10000, 0);
  ASSERT_EQ(healthCheck.size(), kPreambleLen + 10000);

  for (bool optIn : {true, false}) {
    SCOPED_TRACE(optIn);
    // Two checks in a row show that skipping repeats until an authentication message comes,
    // whichever way the opt-in is set.
    testing::ReplayReader r(Concat(Concat(healthCheck, healthCheck), AuthFrameBytes(body, body.size())), 5);
    RPC_AuthMessage got;
    got.set_error_detail("stale");
    ASSERT_FALSE(readAuth(r, "c", optIn, got, nullptr));
    EXPECT_EQ(got.SerializeAsString(), body);  // the stale field was cleared
  }

  // A length of zero is a valid message. It decodes to one with no fields, so the session id set
  // beforehand must be gone.
  testing::ReplayReader empty(AuthFrameBytes("", 0));
  RPC_AuthMessage got;
  got.set_session_id(1);
  EXPECT_FALSE(readAuth(empty, "c", true, got, nullptr));
  EXPECT_EQ(got.ByteSizeLong(), 0u);
}

TEST_F(ReadAuthTest, RefusalsTable) {
  base::Bytes badCheck(kPreambleLen);
  WritePreamble(badCheck, 3, 0);
  // One flipped bit at offset 8, after the two length words, makes the check disagree with the
  // lengths 3 and 0. No header bytes follow, so the refusal has to come from the preamble alone.
  badCheck[8] ^= 1;
  // A header region that no protobuf decoder accepts: a truncated varint.
  base::Bytes undecodable(kPreambleLen);
  WritePreamble(undecodable, 1, 0);
  undecodable.push_back(0x80);
  const std::string http = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";

  // One input that readAuth must refuse, with the status and the log text expected for it.
  struct Case {
    const char* name;
    base::Bytes input;
    bool optIn;
    const base::status::Status* want;  // null: an UNREACHABLE read failure
    const char* logged;                // a text the ERROR line holds, or ""
  };
  // The size check comes before the type check: a failure notice with the option off is an invalid
  // size when it has a payload and an unexpected packet when it has none. The logged sizes are in
  // hexadecimal, so 10001 appears as 0x2711. The last two entries end early, one after 1 of 2
  // announced bytes and one after 5 bytes of the preamble.
  const Case cases[] = {
      {"http reply", base::Bytes(http.begin(), http.end()), true, &ErrHTTPResponseInsteadOfAuth(),
       "received HTTP response instead of authentication packet:\nHTTP/1.1 400 Bad Request"},
      {"bad preamble check", badCheck, true, &ErrCorruptedHeaderLengths(), "bad length checksum before authentication"},
      {"header of 10001 bytes", PreAuthFrame(OfType(RPC_Request::HEALTH_CHECK), 10001, 0), true,
       &ErrMissingAuthMessage(), "invalid packet size before authentication: 0x2711 0x0"},
      {"header of 10001 bytes, option off", PreAuthFrame(OfType(RPC_Request::HEALTH_CHECK), 10001, 0), false,
       &ErrMissingAuthMessage(), "invalid packet size"},
      {"health check with payload", PreAuthFrame(OfType(RPC_Request::HEALTH_CHECK), 0, 1, "x"), true,
       &ErrMissingAuthMessage(), "invalid packet size"},
      {"a request", PreAuthFrame(OfType(RPC_Request::REQUEST), 0, 0), true, &ErrMissingAuthMessage(),
       "unexpected packet before authentication: type: 0"},
      {"failure notice, option off, with payload",
       PreAuthFrame(OfType(RPC_Request::CONNECTION_FAILURE_STATUS), 0, FailureNotice().size(), FailureNotice()), false,
       &ErrMissingAuthMessage(), "invalid packet size"},
      {"failure notice, option off, no payload", PreAuthFrame(OfType(RPC_Request::CONNECTION_FAILURE_STATUS), 0, 0),
       false, &ErrMissingAuthMessage(), "unexpected packet before authentication: type: 8"},
      {"undecodable header", undecodable, true, &ErrMissingAuthMessage(), "unmarshal before authentication"},
      {"auth message over 1 MiB", AuthFrameBytes("", kMaxAuthMessageLen + 1), true, &ErrAuthMessageTooLong(), ""},
      {"auth message cut short", AuthFrameBytes("\x08", 2), true, nullptr, ""},
      {"stream ends in the preamble", base::Bytes(5, 0), true, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ReplayReader r(c.input);
    // A fresh capture for each case keeps a line logged by an earlier case from satisfying this
    // one.
    base::testutil::LogCapture logs;
    RPC_AuthMessage got;
    // The null `failure` is enough here because no case combines the opt-in with a
    // connection-failure frame.
    base::Error err = readAuth(r, "conn-x", c.optIn, got, nullptr);
    ASSERT_TRUE(err);
    auto [st, ok] = base::status::FromError(err);
    ASSERT_TRUE(ok) << err.message();
    // Refusals are matched by status record, which tells apart errors that could share a code.
    // Read failures have no fixed record, so just their code is compared.
    if (c.want != nullptr) {
      EXPECT_TRUE(st.SameRecord(*c.want)) << st.String();
    } else {
      EXPECT_EQ(st.code(), rpcstatus::kUnreachable) << st.String();
    }
    if (*c.logged != '\0') {
      bool found = false;
      // One matching line is enough, and the text must directly follow the prefix built from
      // `connName`.
      for (const auto& line : logs.lines()) found |= line.find(std::string("RPC(conn-x): ") + c.logged) != std::string::npos;
      EXPECT_TRUE(found) << c.logged;
    }
  }
}

TEST_F(ReadAuthTest, ConnectionFailureNoticeIsKeptWithTheOptionOn) {
  const std::string notice = FailureNotice();
  testing::ReplayReader r(PreAuthFrame(OfType(RPC_Request::CONNECTION_FAILURE_STATUS), 0, notice.size(), notice));
  std::unique_ptr<ConnectionFailureStatus> kept;
  RPC_AuthMessage got;
  // A well-formed notice still returns an error, since no authentication message came; the record
  // tells the caller to look in `kept`.
  auto [st, ok] = base::status::FromError(readAuth(r, "c", true, got, &kept));
  EXPECT_TRUE(st.SameRecord(ErrConnectionFailureInsteadOfAuth()));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->reason().message(), "server connection limit reached");
  EXPECT_EQ(kept->type(), ConnectionFailureStatus::SERVER_CONNECTION_LIMIT_REACHED);

  // A notice that does not decode is kept as far as it decoded, with its ERROR line.
  testing::ReplayReader bad(PreAuthFrame(OfType(RPC_Request::CONNECTION_FAILURE_STATUS), 0, 2, "\x08\x80"));
  base::testutil::LogCapture logs;
  std::tie(st, ok) = base::status::FromError(readAuth(bad, "c", true, got, &kept));
  EXPECT_TRUE(st.SameRecord(ErrConnectionFailureInsteadOfAuth()));
  EXPECT_NE(kept, nullptr);
  // Stops the test here when nothing was logged, because back() on an empty container is
  // undefined.
  ASSERT_FALSE(logs.lines().empty());
  EXPECT_NE(logs.lines().back().find("cannot unmarshal connection failure status:"), std::string::npos);
}

// Announced lengths cost no memory the peer does not send.
TEST_F(ReadAuthTest, AnnouncedLengthsAreBounded) {
  {
    // The announced length is far above 1 MiB while 100 bytes are sent, so the refusal must rest
    // on the length word and not on the stream running out.
    testing::ReplayReader r(AuthFrameBytes(std::string(100, 'a'), 0x7FFFFFFF));
    RPC_AuthMessage got;
    auto [st, ok] = base::status::FromError(readAuth(r, "c", true, got, nullptr));
    EXPECT_TRUE(st.SameRecord(ErrAuthMessageTooLong()));
    EXPECT_LE(r.largestRead(), kPreambleLen);
  }
  {
    // A connection-failure frame announcing 1 GiB: refused once its header is read.
    testing::ReplayReader r(
        PreAuthFrame(OfType(RPC_Request::CONNECTION_FAILURE_STATUS), 0, 1u << 30, std::string(1000, 'p')));
    std::unique_ptr<ConnectionFailureStatus> kept;
    RPC_AuthMessage got;
    auto [st, ok] = base::status::FromError(readAuth(r, "c", true, got, &kept));
    EXPECT_TRUE(st.SameRecord(ErrMissingAuthMessage()));
    EXPECT_EQ(kept, nullptr);
    // The allowance of 2 covers the encoded header, which holds just the type. A larger read would
    // mean that the announced gigabyte had shaped a buffer.
    EXPECT_LE(r.largestRead(), kPreambleLen + 2);
  }
  {
    // Within the bound, an auth message's buffer still grows only with what arrives.
    testing::ReplayReader r(AuthFrameBytes(std::string(10, 'a'), kMaxAuthMessageLen));
    RPC_AuthMessage got;
    auto [st, ok] = base::status::FromError(readAuth(r, "c", true, got, nullptr));
    // The announced length equals the limit and is accepted, so the failure is the stream ending
    // after 10 bytes rather than a message that is too long.
    EXPECT_EQ(st.code(), rpcstatus::kUnreachable);
    EXPECT_LE(r.largestRead(), std::size_t{64 << 10});
  }
}

TEST_F(ReadAuthTest, WriteAuthRoundTrips) {
  testing::CollectingWriter w;
  RPC_AuthMessage m;
  m.set_protocol("p");
  m.set_token("secret");
  ASSERT_FALSE(writeAuth(w, m));
  ASSERT_FALSE(writeAuth(w, RPC_AuthMessage()));
  const base::Bytes written = w.Written();
  // Each frame has 12 bytes before its body, two marker words and the length, the same size as a
  // regular preamble. The second message is empty and adds no body.
  ASSERT_EQ(written.size(), 2 * kPreambleLen + m.ByteSizeLong());
  EXPECT_EQ(LoadLE32(written.data() + 8), m.ByteSizeLong());

  testing::ReplayReader r(written, 3);
  RPC_AuthMessage got;
  ASSERT_FALSE(readAuth(r, "c", true, got, nullptr));
  EXPECT_EQ(got.token(), "secret");
  // Reading into the same object again must clear the protocol and token left by the first
  // message.
  ASSERT_FALSE(readAuth(r, "c", true, got, nullptr));
  EXPECT_EQ(got.ByteSizeLong(), 0u);

  // A plain end-of-file error is not an RPC status, so writeAuth has to turn it into UNREACHABLE.
  w.FailWith(base::Error(base::kErrEOF));
  auto [st, ok] = base::status::FromError(writeAuth(w, m));
  EXPECT_EQ(st.code(), rpcstatus::kUnreachable);
}

}  // namespace
}  // namespace rpc
