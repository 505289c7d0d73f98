/*
 * Runs whole response heads and single version values through the parsers and compares either the
 * parsed result or the exact error text. Heads that parse are followed by extra bytes, which must
 * still be in the reader afterwards. Error messages are compared in full, so a change of wording
 * in the parser has to be made here too.
 */
#include "rpc/conn/switch_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "base/eof.h"
#include "rpc/testing/framing_peer.h"

namespace rpc {
namespace {

base::Bytes AsBytes(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

TEST(SwitchReplyTest, HeadsAndTheirFailures) {
  const std::string kFrames = "\x01\x02\x03";
  struct Case {
    std::string name;
    std::string input;
    std::string error;  // empty: the head parses
  };
  // The cases follow the parser's stages: prefix, status line, fields, size bound. A cut in the
  // prefix gives "EOF" but one in the fields "unexpected EOF", because only the reading of lines
  // rewrites that error. In the last case 19 bytes precede the run of "a", so the bound is hit
  // after 65517 of them, inside the value.
  const Case cases[] = {
      {"LF lines", "HTTP/1.0 200 OK\nX-Halvane-RpcProtocolVersion: 1.9\n\n", ""},
      {"CRLF lines, folded field", "HTTP/1.1 200 OK\r\nA: x\r\n y\r\n\r\n", ""},
      {"empty", "", "reading initial server response: EOF"},
      {"cut in the prefix", "HTT", "reading initial server response: EOF"},
      {"other protocol", "SSH-2.0-OpenSSH\r\n", "invalid server response: not Dremko, or ancient Dremko"},
      {"lower-case prefix", "http/1.0 200 OK\n\n", "invalid server response: not Dremko, or ancient Dremko"},
      {"no status", "HTTP/1.0\n\n", "reading server HTTP response: malformed HTTP response \"HTTP/1.0\""},
      {"bad code", "HTTP/1.0 2x0 OK\n\n", "reading server HTTP response: malformed HTTP status code \"2x0\""},
      {"bad version", "HTTP/x.0 200 OK\n\n", "reading server HTTP response: malformed HTTP version \"HTTP/x.0\""},
      {"field without colon", "HTTP/1.0 200 OK\nnocolon\n\n",
       "reading server HTTP response: malformed MIME header line: \"nocolon\""},
      {"fold before any field", "HTTP/1.0 200 OK\n x\n\n",
       "reading server HTTP response: malformed MIME header initial line: \" x\""},
      {"cut in the fields", "HTTP/1.0 200 OK\nA: b\n", "reading server HTTP response: unexpected EOF"},
      {"head above the bound", "HTTP/1.0 200 OK\nA: " + std::string(kMaxReplyHeadLen, 'a') + "\n\n",
       "reading server HTTP response: response head larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame bytes are added only where the head should parse, since a failed read makes no
    // promise about what is left.
    testing::ReplayReader r(AsBytes(c.input + (c.error.empty() ? kFrames : "")), 7);
    auto reply = readSwitchReply(r);
    if (!c.error.empty()) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->code, 200);
    EXPECT_EQ(reply->status, "200 OK");
    // The bytes after the head are left for the frame reader.
    std::uint8_t rest[8];
    auto n = r.Read(rest);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), *n), kFrames);
  }
}

TEST(SwitchReplyTest, FieldsMatchWithoutRegardToCase) {
  // The input mixes letter case, blanks on both sides of a value, a fold that starts with a tab,
  // and a repeated field.
  testing::ReplayReader r(AsBytes("HTTP/1.0 403 Forbidden\nx-halvane-rpcPROTOCOLversion:  1.4 \nA: x\n\ty\nA: 2\n\n"));
  auto reply = readSwitchReply(r);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->code, 403);
  EXPECT_EQ(reply->status, "403 Forbidden");
  // Asserted because the next line dereferences the pointer.
  ASSERT_NE(reply->Find(kProtocolVersionHeader), nullptr);
  EXPECT_EQ(*reply->Find(kProtocolVersionHeader), "1.4");
  EXPECT_EQ(*reply->Find("a"), "x y");  // the first of two, with its folded line
  EXPECT_EQ(reply->Find(kSecurityVersionHeader), nullptr);
}

TEST(SwitchReplyTest, ProtocolVersions) {
  struct Case {
    std::string value;
    // Zero can mark failure because the minimum used below is 4, so no accepted value is 0.
    std::int32_t want;  // 0: fails with `error`
    std::string error;
  };
  const std::string h = "bad X-Halvane-Rpcprotocolversion: ";
  // 4 and 9 are the ends of the accepted range, and 3 and 10 lie just outside it. "1.-7" is a
  // number and fails on range, while "1.+-9" is no number and gets the short message. Likewise
  // 99999999999 fits 64 bits and is called too large, but the value of twenty nines overflows and
  // is merely bad.
  const Case cases[] = {
      {"1.9", 9, ""},
      {"1.4", 4, ""},
      {"1.+5", 5, ""},
      {"1.3", 0, h + "\"1.3\" interpreted as 1.3 below minimum of 1.4"},
      {"1.-7", 0, h + "\"1.-7\" interpreted as 1.-7 below minimum of 1.4"},
      {"1.10", 0, h + "\"1.10\" interpreted as 1.10 larger than sent version 1.9"},
      {"1.99999999999", 0, h + "\"1.99999999999\" interpreted as 1.99999999999 larger than sent version 1.9"},
      {"2.9", 0, h + "\"2.9\""},
      {"1.", 0, h + "\"1.\""},
      {"", 0, h + "\"\""},
      {"1,9", 0, h + "\"1,9\""},
      {"1.9 ", 0, h + "\"1.9 \""},
      {"1.+-9", 0, h + "\"1.+-9\""},
      {"1.99999999999999999999", 0, h + "\"1.99999999999999999999\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto v = parseProtocolVersionResponse(c.value, 4, 9);
    if (c.want != 0) {
      ASSERT_TRUE(v) << v.error().message();
      EXPECT_EQ(*v, c.want);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace rpc
