/*
 * Exercises the frame write and read paths against each other and against hand-built bytes. A
 * fixture holds a client and a server connection: frames written on the sender are captured, then
 * given to the receiver, which starts and finishes the read in one call. Other frames are
 * assembled from a header region and a body, signed or encrypted with the test security object, so
 * that damage reaches the check under test. Expected lengths count a 12-byte preamble, a 5-byte
 * checksum field on unprotected frames that packRPC writes, and a 32-byte test signature on signed
 * ones.
 */
#include "rpc/wire/framing.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/eof.h"
#include "base/status/errors.h"
#include "base/status/init.h"
#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "rpc/core/errors.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/testing/framing_peer.h"
#include "rpc/wire/frame.h"

namespace rpc {
namespace {

using testing::TestConn;

std::string HeaderBytes(const google::protobuf::Message& m) { return m.SerializeAsString(); }

void AppendLE32(base::Bytes& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  StoreLE32(out.data() + out.size() - 4, v);
}

// A frame of the given header region and body under a correct preamble.
base::Bytes FramedRegions(std::string_view region, std::string_view body) {
  base::Bytes out(kPreambleLen);
  // The preamble matches the lengths given here, so a frame built this way passes the length check
  // and fails, if at all, on what its regions contain.
  WritePreamble(out, static_cast<std::uint32_t>(region.size()), static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), region.begin(), region.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A signed frame as a peer would write it, with any header and body.
base::Bytes SignedFrame(const RPC_Request& header, std::string_view body) {
  const std::string region = HeaderBytes(header);
  // Signs the header region and the body together, the range packRPC signs, and appends the
  // signature to the body, so the preamble's body length counts it: a 5-byte body becomes 37
  // bytes.
  std::string signed_part = region + std::string(body);
  auto sig = testing::TestSecurity().Sign(base::AsBytes(signed_part));
  return FramedRegions(region, std::string(body) + std::string(base::AsString(*sig)));
}

// A privacy-level frame whose encrypted body holds exactly `plaintext`.
base::Bytes PrivateFrame(const RPC_Request& outer, base::ByteView plaintext) {
  // The plaintext goes in as it is, with no varint or inner header added, so that tests can give
  // an inner length or identity that is wrong.
  auto cipher = testing::TestSecurity().Encrypt(plaintext);
  return FramedRegions(HeaderBytes(outer), base::AsString(*cipher));
}

// Leaves protection_type unset for a signed frame and delegation unset for 0. No range is checked,
// so a test can announce a token of -1 bytes.
RPC_Request SecuredRequest(std::uint64_t id, bool privacy, std::int32_t delegation = 0) {
  RPC_Request req;
  req.set_type(RPC_Request::REQUEST);
  req.set_id(id);
  req.mutable_sec_header()->set_session_id(testing::TestSecurity::kSessionID);
  if (privacy) req.mutable_sec_header()->set_protection_type(1);
  if (delegation != 0) req.mutable_sec_header()->set_delegation(delegation);
  return req;
}

// Pairs a client that writes with a server that reads. gtest builds a new fixture for each test,
// so a failure injected into one test's connection does not reach the next.
class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rpcstatus::Init();
    observability::policy::rpcdefaults::Init();
    Init();  // the runtime's options
  }

  // Writes one frame on `sender` and returns its bytes.
  base::Bytes Write(message& m, FrameHeader header, FramePayload payload, unsigned flags = 0) {
    // The captured output keeps earlier frames, so its length before the write marks where the new
    // one begins; a test can write several frames and get each alone.
    const base::Bytes before = sender.out->Written();
    const writeRPCResp res = writeRPC(&sender, nullptr, m, header, payload, nullptr, nullptr, flags, nullptr, 0);
    EXPECT_TRUE(res.st.is_null()) << res.st.String();
    const base::Bytes all = sender.out->Written();
    EXPECT_EQ(res.n, static_cast<std::int64_t>(all.size() - before.size()));
    return base::Bytes(all.begin() + before.size(), all.end());
  }

  // Reads one frame from `bytes` on the receiving side.
  base::Result<MessagePtr> Read(base::Bytes bytes, google::protobuf::Message& header, std::int64_t* consumed = nullptr) {
    receiver.reader.Reset(std::move(bytes));
    readRPCReq start = startReadRPC(receiver, header);
    if (consumed != nullptr) *consumed = start.n;
    // A failure of the first stage is passed on, not checked here: finishReadRPC returns it, so
    // callers see one result for both stages.
    return finishReadRPC(receiver, header, std::move(start.msg), start.n, start.err);
  }

  TestConn sender{Side::kClient};
  TestConn receiver{Side::kServer};
};

TEST_F(FramingTest, TheEmptyRequestFrameIsByteExact) {
  RPC_Request req;
  MessagePtr m = msgalloc(0);
  const base::Bytes frame = Write(*m, &req, {});
  // H = 8 (checksum field and original_payload_size 0), B = 0; the Adler-32 covers d8 01 00.
  const base::Bytes want = {0x08, 0, 0, 0, 0, 0, 0, 0, 0x9D, 0xE7, 0xA1, 0x40,
                            0x75, 0xDA, 0x00, 0x8D, 0x02, 0xD8, 0x01, 0x00};
  // D8 01 is the tag and 00 the value of original_payload_size, which packRPC sets even when it is
  // 0. The Adler-32 halves are 1+216+1+0 = 218 (0xDA) and 217+218+218 = 653 (0x28D), so DA 00 8D
  // 02 follows the key byte 75.
  EXPECT_EQ(frame, want);
  EXPECT_EQ(m->hd.WireLen, 20);
  EXPECT_EQ(m->hd.WirePayLen, 0);
}

TEST_F(FramingTest, ProtocReadsTheHeaderRegions) {
  const std::string kProto = std::string(HALVANE_SOURCE_DIR) + "/src";
  // Feeds the region to the protoc program with the source tree's schema, so that a decoder
  // outside the framing code judges the bytes. The test needs protoc where it runs.
  auto decode = [&](base::ByteView region) {
    return base::testutil::RunChild(
               {"protoc", "--proto_path=" + kProto, "--decode=rpc.RPC_Request", "rpc/proto/rpc.proto"}, {}, {},
               std::string(base::AsString(region)))
        .out;
  };
  RPC_Request req;
  req.set_id(7);
  req.set_method("Svc.Get");
  const std::string payload = "hello";
  MessagePtr m = msgalloc(0);
  const base::Bytes frame = Write(*m, &req, base::AsBytes(payload));
  // Reads just the low byte of the little-endian header length, which suffices while the region is
  // shorter than 256 bytes.
  const std::uint32_t h = frame[0];
  const base::ByteView region = base::ByteView(frame).subspan(kPreambleLen, h);
  const std::uint32_t adler = Adler32(base::ByteView(frame).subspan(kPreambleLen + kChecksumFieldLen));
  // The checksum field is field 14 of the header, so the whole region decodes.
  EXPECT_EQ(decode(region), "id: 7\nmethod: \"Svc.Get\"\nchecksum: " + std::to_string(adler) +
                                "\noriginal_payload_size: 5\n");

  MessagePtr s = msgalloc(0);
  s->signed_ = true;
  RPC_Request signed_req;
  signed_req.set_id(8);
  const base::Bytes signed_frame = Write(*s, &signed_req, base::AsBytes(payload));
  // A signed header has no checksum line. payload_display_when_private shows up as false because
  // addSecurityHeader sets it on each protected request; the token length and protection type are
  // absent because packRPC had neither to announce.
  EXPECT_EQ(decode(base::ByteView(signed_frame).subspan(kPreambleLen, signed_frame[0])),
            "id: 8\nsec_header {\n  session_id: " + std::to_string(testing::TestSecurity::kSessionID) +
                "\n}\npayload_display_when_private: false\noriginal_payload_size: 5\n");
}

TEST_F(FramingTest, FramesRoundTripAtEveryLevel) {
  RPC_SecurityHeader payload_msg;  // any message serves as a payload
  payload_msg.set_session_id(42);
  const std::string raw(300, 'r');
  // Payloads that the reader's buffer grows for: one a little past its first read, one past the
  // first buffer's room.
  std::string past64k((64 << 10) + 100, '\0'), past128k(300 << 10, '\0');
  for (std::string* s : {&past64k, &past128k}) {
    // Seven times the index repeats every 256 bytes as a char; the slow i / 251 term breaks that
    // up, so a chunk put in the wrong place shows. Index 0 gives 0, while index 256 gives 1792 +
    // 1, which is 1 as a byte.
    for (std::size_t i = 0; i < s->size(); ++i) (*s)[i] = static_cast<char>(i * 7 + i / 251);
  }
  // The flags are what the sender asks for and `level` what must come of them. A payload may point
  // at the message or strings above, which must outlive the table.
  struct Case {
    const char* name;
    bool signed_, encrypted, boosted;
    SecurityLevel level;
    FramePayload payload;
    std::string want_payload;
    std::string token;
  };
  const Case cases[] = {
      {"plain, no payload", false, false, false, SecurityLevel::kNone, {}, "", ""},
      {"plain, message", false, false, false, SecurityLevel::kNone, &payload_msg, payload_msg.SerializeAsString(), ""},
      {"plain, bytes", false, false, false, SecurityLevel::kNone, base::AsBytes(raw), raw, ""},
      {"plain, past 64 KiB", false, false, false, SecurityLevel::kNone, base::AsBytes(past64k), past64k, ""},
      {"plain, past 128 KiB", false, false, false, SecurityLevel::kNone, base::AsBytes(past128k), past128k, ""},
      {"signed, bytes", true, false, false, SecurityLevel::kIntegrity, base::AsBytes(raw), raw, ""},
      {"signed, token only", true, false, false, SecurityLevel::kIntegrity, {}, "", "whole"},
      {"encrypted, bytes, token", true, true, false, SecurityLevel::kPrivacy, base::AsBytes(raw), raw, "tk"},
      {"boosted", false, false, true, SecurityLevel::kPrivacy, &payload_msg, payload_msg.SerializeAsString(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RPC_Request req;
    req.set_type(RPC_Request::REQUEST);
    req.set_id(11);
    req.set_method("Svc.Put");
    req.set_package_name("secret.pkg");
    MessagePtr out = msgalloc(0);
    out->signed_ = c.signed_;
    out->encrypted = c.encrypted;
    out->privacyBoosted = c.boosted;
    out->delegationToken = base::AsBytes(c.token);
    const base::Bytes frame = Write(*out, &req, c.payload);
    if (c.level == SecurityLevel::kPrivacy) {
      // The package name travels only inside the encrypted body.
      EXPECT_EQ(std::string(base::AsString(frame)).find("secret.pkg"), std::string::npos);
    }
    RPC_Request got;
    std::int64_t consumed = 0;
    auto in = Read(frame, got, &consumed);
    ASSERT_TRUE(in.has_value()) << in.error().message();
    const message& m = **in;
    EXPECT_EQ(m.wireSecurityLevel, c.level);
    // The received flags follow the level of the frame, not the sender's flags: the boosted case
    // sets neither signed_ nor encrypted on the way out and arrives with both.
    EXPECT_EQ(m.signed_, c.level != SecurityLevel::kNone);
    EXPECT_EQ(m.encrypted, c.level == SecurityLevel::kPrivacy);
    EXPECT_EQ(m.checksum, c.level == SecurityLevel::kNone);
    EXPECT_EQ(m.privacyBoosted, c.boosted);
    EXPECT_EQ(got.id(), 11u) << got.ShortDebugString();
    EXPECT_EQ(got.package_name(), "secret.pkg");
    EXPECT_EQ(got.method(), "Svc.Put");
    EXPECT_EQ(got.original_payload_size(), static_cast<std::int64_t>(c.want_payload.size()));
    EXPECT_EQ(base::AsString(m.pay), c.want_payload);
    EXPECT_EQ(base::AsString(m.delegationToken), c.token);
    EXPECT_EQ(consumed, static_cast<std::int64_t>(frame.size()));
    EXPECT_EQ(m.hd.WireLen, static_cast<std::int64_t>(frame.size()));
    EXPECT_EQ(m.hd.PayLen, static_cast<std::int64_t>(c.want_payload.size()));
    ASSERT_TRUE(m.hd.Pay.has_value());
    EXPECT_EQ(base::AsString(*m.hd.Pay), c.want_payload);
    EXPECT_EQ(out->hd.WireLen, static_cast<std::int64_t>(frame.size()));
    EXPECT_EQ(out->hd.PayLen, static_cast<std::int64_t>(c.want_payload.size()));
  }
}

TEST_F(FramingTest, AnnouncedLengthsCostOnlyWhatArrives) {
  base::Bytes frame(kPreambleLen);
  // The preamble is well formed, so the reader has to go on to the regions; 10 of the announced 8
  // + 2^30 bytes follow.
  WritePreamble(frame, 8, 1u << 30);  // 1 GiB announced
  frame.insert(frame.end(), 10, 0);
  receiver.reader.Reset(frame);
  RPC_Request header;
  readRPCReq res = startReadRPC(receiver, header);
  ASSERT_TRUE(res.err);
  EXPECT_EQ(res.msg, nullptr);
  // The 10 bytes that did arrive are not counted: a frame cut short leaves n at the preamble's 12.
  EXPECT_EQ(res.n, 12);
  EXPECT_EQ(base::status::FromError(res.err).first.code(), rpcstatus::kUnreachable);
  EXPECT_NE(res.err.message().find("unexpected EOF"), std::string::npos) << res.err.message();
  // A reader that sized its buffer by the announcement would ask for about 1 GiB at once; here no
  // single read may reach 1 MiB.
  EXPECT_LT(receiver.reader.largestRead(), std::size_t{1} << 20);

  // A frame longer than the limit fails after its preamble, before anything is allocated for it.
  base::Bytes huge(kPreambleLen);
  // The two lengths add up to 2^31, one more than the longest frame accepted.
  WritePreamble(huge, 0x7FFFFFFF, 1);
  receiver.reader.Reset(huge);
  res = startReadRPC(receiver, header);
  EXPECT_TRUE(base::status::FromError(res.err).first.SameRecord(ErrMessageTooLong()));
  EXPECT_EQ(res.n, 12);
}

TEST_F(FramingTest, ReadFailures) {
  RPC_Request plain_req;
  plain_req.set_id(3);
  MessagePtr w = msgalloc(0);
  const base::Bytes good = Write(*w, &plain_req, base::AsBytes(std::string_view("hello")));

  base::Bytes bad_lengths = good;
  // Byte 4 is the low byte of the body length, raised from 5 to 6. The expected log line shows it
  // next to the header length 10: 5 bytes of checksum field, 2 of id and 3 of
  // original_payload_size.
  bad_lengths[4] = 6;  // body length changed after the check was computed
  base::Bytes changed_payload = good;
  changed_payload.back() ^= 1;
  // Eight 0xFF bytes where the two lengths belong mark an auth message. It is recognized within
  // the first 12 bytes, so the five zero bytes at the end stay unread.
  base::Bytes auth(8, 0xFF);
  AppendLE32(auth, 5);
  auth.insert(auth.end(), 5, 0);

  RPC_Request cut_sig = SecuredRequest(5, false);
  RPC_Request deleg6 = SecuredRequest(5, false, 6);
  RPC_Request deleg_neg = SecuredRequest(5, false, -1);
  // The first byte is the varint for the inner header's length: it promises 10 bytes and 9 follow.
  const base::Bytes ten_vs_nine = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // A length of 0 makes the inner header empty, so its id reads as 0; 'p' is then the payload.
  const base::Bytes zero_header = {0, 'p'};
  RPC_Request inner5;
  inner5.set_id(5);
  std::string inner_plain;
  // One byte is a whole varint as long as the length is below 128; an inner header with just this
  // id takes 2 bytes. Its type is unset and reads as REQUEST, so it differs from the outer header
  // by id alone.
  inner_plain.push_back(static_cast<char>(inner5.ByteSizeLong()));
  inner_plain += inner5.SerializeAsString() + "x";

  struct Case {
    const char* name;
    base::Bytes frame;
    std::string error;  // a fragment of the error's text
    std::int64_t consumed;
    std::string log;  // a fragment of the one ERROR line expected, if any
  };
  // Some entries rest on arithmetic. AD 01 is a two-byte tag for a four-byte sum, so a 5-byte
  // region lacks one byte of the field, and 12 + 5 = 17 bytes are consumed. 0A 05 announces five
  // bytes of a field with none left, at 12 + 2 = 14. The signed body of 40 bytes is longer than
  // the 32-byte signature, so it fails on the signature itself and not on its length.
  const Case cases[] = {
      {"lengths corrupted", bad_lengths, "header lengths corrupted", 12, "RPC: bad length checksum: 10 6 "},
      {"auth marker", auth, "unexpected auth message", 12, ""},
      {"payload changed", changed_payload, "header/payload checksum mismatch", static_cast<std::int64_t>(good.size()),
       "RPC: bad adler32 checksum: 0x"},
      {"5-byte header-only checksum field", FramedRegions(std::string_view("\xAD\x01\x00\x00\x00", 5), ""),
       "header/payload checksum mismatch", 17, ""},
      {"header does not decode", FramedRegions("\x0A\x05", ""), "proto: cannot parse invalid wire-format data", 14,
       ""},
      {"cut short", base::Bytes(good.begin(), good.end() - 1), "unexpected EOF", 12, ""},
      {"nothing at all", {}, "EOF", 0, ""},
      {"signed payload shorter than the signature", FramedRegions(HeaderBytes(cut_sig), "0123456789"),
       "rpc: 10-byte signed payload shorter than 32-byte signature", 0, ""},
      {"signature does not verify", FramedRegions(HeaderBytes(cut_sig), std::string(40, 's')),
       "test security: bad signature", 0, ""},
      {"delegation longer than the payload", SignedFrame(deleg6, "token"),
       "rpc: invalid value for delegation byte size 6 (payload size: 5)", 0, ""},
      {"negative delegation", SignedFrame(deleg_neg, "token"),
       "rpc: invalid value for delegation byte size -1 (payload size: 5)", 0, ""},
      {"varint says 10, 9 follow", PrivateFrame(SecuredRequest(4, true), ten_vs_nine),
       "rpc: 10-byte encrypted header larger than 9-byte remaining data", 0, ""},
      {"varint says 0, identities differ", PrivateFrame(SecuredRequest(4, true), zero_header),
       "rpc: encrypted message header does not match plaintext message header: {REQUEST 0} != {REQUEST 4}", 0, ""},
      {"inner and outer ids differ", PrivateFrame(SecuredRequest(4, true), base::AsBytes(inner_plain)),
       "rpc: encrypted message header does not match plaintext message header: {REQUEST 5} != {REQUEST 4}", 0, ""},
      {"undecryptable body", FramedRegions(HeaderBytes(SecuredRequest(4, true)), std::string(40, 'c')),
       "crypto: message authentication failed", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::testutil::LogCapture logs;
    RPC_Request header;
    std::int64_t consumed = -1;
    auto res = Read(c.frame, header, &consumed);
    ASSERT_FALSE(res.has_value());
    EXPECT_NE(res.error().message().find(c.error), std::string::npos) << res.error().message();
    if (c.consumed != 0) {
      EXPECT_EQ(consumed, c.consumed);
    }
    const auto lines = logs.lines();
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty()) << lines[0];
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0][0], 'E');
      EXPECT_NE(lines[0].find(c.log), std::string::npos) << lines[0];
    }
  }
}

TEST_F(FramingTest, ChecksumFormsAndShortHeaders) {
  // The header-only form covers the header alone: a changed payload passes.
  RPC_Request req;
  req.set_id(3);
  const std::string header = HeaderBytes(req);
  std::string region = "\xAD\x01";
  base::Bytes sum;
  AppendLE32(sum, Adler32(base::AsBytes(header)));
  region += std::string(base::AsString(sum)) + header;
  RPC_Request got;
  auto res = Read(FramedRegions(region, "jello"), got);
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_TRUE((*res)->checksum);
  EXPECT_EQ(got.id(), 3u);
  EXPECT_EQ(base::AsString((*res)->pay), "jello");

  // A header region of four bytes has no room for a checksum field and is decoded as it is.
  res = Read(FramedRegions(std::string_view("\x08\x00\x10\x01", 4), "body"), got);
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_FALSE((*res)->checksum);
  // 08 00 is field 1 with value 0, and 10 01 is field 2, the id, with value 1.
  EXPECT_EQ(got.id(), 1u);

  // A delegation as long as the payload leaves an empty payload and the whole of it as the token.
  RPC_Request deleg = SecuredRequest(5, false, 5);
  // The boundary of the token check: 5 of 5 bytes is accepted, where ReadFailures has 6 of 5
  // refused.
  res = Read(SignedFrame(deleg, "token"), got);
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_TRUE((*res)->pay.empty());
  EXPECT_EQ(base::AsString((*res)->delegationToken), "token");

  // An empty inner header of a privacy frame matches an outer header of type 0 and id 0.
  const base::Bytes zero_header = {0, 'p'};
  res = Read(PrivateFrame(SecuredRequest(0, true), zero_header), got);
  ASSERT_TRUE(res.has_value()) << res.error().message();
  // The inner header takes the place of the outer one: the outer carried a security header, the
  // empty inner one does not, and none is left in `got`.
  EXPECT_FALSE(got.has_sec_header());
  EXPECT_EQ(base::AsString((*res)->pay), "p");
}

TEST_F(FramingTest, EncryptedExtensionsTravelEncryptedAndStayPlainForTheCaller) {
  const std::string secret = "extension plaintext";
  RPC_Request req;
  req.set_id(1);
  req.set_encrypted_extensions(secret);
  MessagePtr m = msgalloc(0);
  m->signed_ = true;
  const base::Bytes frame = Write(*m, &req, base::AsBytes(std::string_view("pay")));
  // packRPC put ciphertext into this very object before encoding it, so equality here shows that
  // RestoreExtensions ran.
  EXPECT_EQ(req.encrypted_extensions(), secret);
  EXPECT_EQ(std::string(base::AsString(frame)).find(secret), std::string::npos);
  RPC_Request got;
  auto res = Read(frame, got);
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(got.encrypted_extensions(), secret);

  // A failed pack puts them back too (a payload missing a required field cannot be encoded).
  RPC_SecurityHeader incomplete;
  MessagePtr f = msgalloc(0);
  f->signed_ = true;
  // Packing fails at the payload, after the security header step has replaced the extensions;
  // without the restore the caller would be left with ciphertext and encrypt it again on a retry.
  const writeRPCResp failed = writeRPC(&sender, nullptr, *f, &req, &incomplete, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_TRUE(failed.encodeFailure);
  EXPECT_EQ(failed.st.code(), rpcstatus::kClientError);
  EXPECT_EQ(req.encrypted_extensions(), secret);
}

TEST_F(FramingTest, RequestedProtectionIsSentWhenAsked) {
  base::testutil::ScopedFlag send("rpc_send_requested_security_level", "true");
  struct Case {
    bool signed_, encrypted, boosted;
    std::optional<std::int32_t> requested;  // in the sent security header
    // With the option on, these follow what the sender asked for, not the level applied: the last
    // case travels encrypted, yet the receiver reads it as neither signed nor encrypted.
    bool got_signed, got_encrypted;         // as the receiver reads the frame
  };
  // In these cases a requested level is sent only where boosting raised the frame above what was
  // asked: 2 where the sender asked for integrity, 1 where it asked for nothing.
  const Case cases[] = {
      {true, false, false, std::nullopt, true, false},  // integrity asked and applied
      {true, true, false, std::nullopt, true, true},
      {true, false, true, 2, true, false},  // boosted to privacy, integrity asked
      {false, false, true, 1, false, false},
  };
  for (const Case& c : cases) {
    RPC_Request req;
    MessagePtr m = msgalloc(0);
    m->signed_ = c.signed_;
    m->encrypted = c.encrypted;
    m->privacyBoosted = c.boosted;
    const base::Bytes frame = Write(*m, &req, {});
    EXPECT_EQ(req.sec_header().has_requested_protection_type(), c.requested.has_value());
    if (c.requested) {
      EXPECT_EQ(req.sec_header().requested_protection_type(), *c.requested);
    }
    RPC_Request got;
    auto res = Read(frame, got);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ((*res)->signed_, c.got_signed) << c.signed_ << c.encrypted << c.boosted;
    EXPECT_EQ((*res)->encrypted, c.got_encrypted) << c.signed_ << c.encrypted << c.boosted;
  }
}

TEST_F(FramingTest, TheObserversCopyOfASentPayload) {
  const std::string payload = "0123456789";
  struct Case {
    bool encrypted, boosted, test_option;
    std::int64_t limit;
    bool limited;
    std::optional<std::string> want;  // none: not kept at all
  };
  const Case cases[] = {
      {false, false, false, 0, false, payload},
      {false, false, false, 4, true, "0123"},
      {false, false, false, 0, true, ""},
      {false, false, false, 40, true, payload},
      {true, false, false, 0, false, std::nullopt},  // encrypted: nothing kept
      {true, true, false, 0, false, payload},
      {true, false, true, 0, false, payload},
  };
  for (const Case& c : cases) {
    base::testutil::ScopedFlag option("TEST_ONLY_log_private_payloads", c.test_option ? "true" : "false");
    RPC_Request req;
    MessagePtr m = msgalloc(0);
    m->encrypted = c.encrypted;
    m->privacyBoosted = c.boosted;
    // packRPC is called directly so that the test can choose the limit, and the level that
    // writeRPC would derive is therefore set by hand. The one boosted case is also encrypted, so
    // `encrypted` alone decides it.
    m->wireSecurityLevel = c.encrypted ? SecurityLevel::kPrivacy : SecurityLevel::kNone;
    auto packed = packRPC(sender, nullptr, c.limit, c.limited, *m, &req, base::AsBytes(payload), true, 0);
    ASSERT_TRUE(packed.has_value()) << packed.error().message();
    ASSERT_EQ(m->hd.Pay.has_value(), c.want.has_value()) << c.encrypted << c.boosted << c.test_option;
    if (c.want) {
      EXPECT_EQ(base::AsString(*m->hd.Pay), *c.want) << c.encrypted << c.boosted << c.test_option << c.limit;
    }
    // The caller's own copy is whole in each case, even where the limit shortens the observers'
    // view or encryption removes it.
    EXPECT_EQ(base::AsString(packed->payCopy), payload);
  }
}

TEST_F(FramingTest, WriteOutcomes) {
  RPC_Request req;
  MessagePtr m = msgalloc(0);
  writeRPCResp res = writeRPC(nullptr, nullptr, *m, &req, {}, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(res.st.String(), "RPC::UNREACHABLE: not connected");

  // Pre-built header bytes go out unchanged, behind their checksum.
  const std::string raw_header = HeaderBytes(SecuredRequest(9, false));
  const base::Bytes frame = Write(*m, base::AsBytes(raw_header), {});
  EXPECT_EQ(std::string(base::AsString(frame).substr(kPreambleLen + kChecksumFieldLen)), raw_header);
  m->signed_ = true;
  res = writeRPC(&sender, nullptr, *m, base::AsBytes(raw_header), {}, nullptr, nullptr, 0, nullptr, 0);
  // Encoded bytes offer no place for a security header, so packRPC refuses them at the integrity
  // level.
  EXPECT_TRUE(res.encodeFailure);
  m->signed_ = false;
  // Without a security header a delegation token would arrive as part of the payload.
  m->delegationToken = base::AsBytes(std::string_view("tok"));
  res = writeRPC(&sender, nullptr, *m, &req, {}, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(res.st.String(), "RPC::CLIENT_ERROR: rpc: a delegation token needs a signed or encrypted frame");
  m->delegationToken = {};

  // A background write queues a copy and reports its length at once.
  res = writeRPC(&sender, nullptr, *m, &req, base::AsBytes(std::string_view("bg")), nullptr, nullptr,
                 kWriteInBackground | kWriteKeepPayloadCopy, nullptr, 0);
  EXPECT_TRUE(res.st.is_null());
  EXPECT_EQ(res.n, m->hd.WireLen);
  EXPECT_EQ(base::AsString(res.payCopy), "bg");

  // A caller that stops waiting before its turn: a complete time-out.
  base::Signal gave_up;
  gave_up.Close();
  res = writeRPC(&sender, nullptr, *m, &req, {}, nullptr, nullptr, 0, &gave_up, 0);
  EXPECT_TRUE(res.timeout);
  EXPECT_TRUE(res.completeTimeout);
  EXPECT_EQ(res.n, 0);
  EXPECT_EQ(m->buf, nullptr);

  // A failed socket write is UNREACHABLE, and the message lets go of the buffer the writer shares.
  sender.out->FailWith(base::Error("broken pipe"));
  // The time-out above took the buffer, so packRPC allocates a new one here; packing succeeds and
  // the failure comes from the write.
  res = writeRPC(&sender, nullptr, *m, &req, {}, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(res.st.String(), "RPC::UNREACHABLE: broken pipe");
  EXPECT_EQ(res.n, 0);
  EXPECT_EQ(m->buf, nullptr);
}

}  // namespace
}  // namespace rpc
