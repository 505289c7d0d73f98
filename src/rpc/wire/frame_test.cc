/*
 * Checks the frame layout helpers against fixed bytes, against two outside Adler-32
 * implementations and against tables of cases. Most tests walk a table whose rows hold the inputs
 * and the expected result, and print the inputs when a row fails. The security tests also depend
 * on process state, namely captured log lines and a flag set for each row. The checksum comparison
 * with Python needs /usr/bin/python3 on the host.
 */
#include "rpc/wire/frame.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/init.h"
#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/wire/framing.h"

namespace rpc {
namespace {

// The buffer is sized to kPreambleLen up front because WritePreamble stores into existing bytes
// and does not grow its output.
base::Bytes PreambleBytes(std::uint32_t h, std::uint32_t b) {
  base::Bytes out(kPreambleLen);
  WritePreamble(out, h, b);
  return out;
}

// Pins the wire format: both lengths in little-endian order, then the hash. A change of seed or
// byte order would still agree with itself in a round trip, but not with these bytes.
TEST(FramePreamble, TheKnownPreambles) {
  EXPECT_EQ(PreambleBytes(8, 0), (base::Bytes{0x08, 0, 0, 0, 0, 0, 0, 0, 0x9D, 0xE7, 0xA1, 0x40}));
  EXPECT_EQ(PreambleBytes(8, 5), (base::Bytes{0x08, 0, 0, 0, 0x05, 0, 0, 0, 0x8F, 0xA5, 0x9D, 0x72}));
  // The all-ones check is reserved for authentication packets.
  for (std::uint32_t h = 0; h < 20000; ++h) ASSERT_NE(PreambleCheck(h, 7), 0xFFFFFFFFu);
}

TEST(FrameChecksum, Adler32AgreesWithPython) {
  // Covers the empty input, whose sum is the start value 1, two short texts that stay below the
  // 256-byte vector threshold, and one long run that takes the vector path where AVX2 is
  // available.
  const std::string inputs[] = {"", "d80100", "The quick brown fox jumps over the lazy dog",
                                std::string(70000, '\xff')};
  for (const std::string& input : inputs) {
    const auto run = base::testutil::RunChild(
        {"/usr/bin/python3", "-c", "import sys, zlib; print(zlib.adler32(sys.stdin.buffer.read()))"}, {}, {}, input);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Python's print ends its output with a newline, hence the one added here. The failure message
    // is cut to 20 bytes so that the long input does not flood it.
    EXPECT_EQ(std::to_string(Adler32(base::AsBytes(input))) + "\n", run.out) << input.substr(0, 20);
  }
}

// The vector path against zlib, at lengths around its steps and runs, on bytes that push the
// sums to their limits and on varied bytes.
TEST(FrameChecksum, Adler32AgreesWithZlibAtEveryLength) {
  std::string varied(200000, '\0');
  // A fixed seed gives the same bytes on each run, so a failing length can be reproduced. The
  // unsigned multiplication wraps by definition, and the cast keeps bits 23 to 30, as the low bits
  // of such a generator repeat quickly.
  std::uint32_t x = 12345;
  for (char& c : varied) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 23);
  }
  const std::string full(200000, '\xff');
  std::vector<std::size_t> lengths;
  // Crosses the threshold at 256 and then leaves every possible tail of 0 to 31 bytes. A length of
  // 600, for example, is 18 vector steps and 24 bytes for zlib.
  for (std::size_t n = 0; n <= 600; ++n) lengths.push_back(n);
  // 5536 is one full vector run and 11072 is two, each tried with one byte more. 65536 + 61 makes
  // 11 full runs, a shorter run of 4672 bytes and a tail of 29.
  for (std::size_t n : {5535, 5536, 5537, 5552, 5553, 11072, 11073, 65536, 65536 + 61, 199999, 200000}) lengths.push_back(n);
  const std::string* const inputs[] = {&varied, &full};
  for (const std::string* bytes : inputs) {
    for (std::size_t n : lengths) {
      const auto* data = reinterpret_cast<const Bytef*>(bytes->data());
      // The inner call with Z_NULL returns the start value 1, which the outer call continues from.
      const auto want = static_cast<std::uint32_t>(adler32(adler32(0, Z_NULL, 0), data, static_cast<uInt>(n)));
      ASSERT_EQ(Adler32(base::AsBytes(std::string_view(*bytes).substr(0, n))), want) << n;
    }
  }
}

TEST(FrameLength, TheWholeFrameMustFitTheLimit) {
  struct Case {
    std::int64_t h, b;
    bool too_long;
  };
  // The rows reach the limit in different ways: through the sum of all three parts, through the
  // preamble added to a header of exactly the limit, and through a single length that is already
  // too large.
  const Case cases[] = {
      {0, 0, false},
      {8, kMaxMessageLen - 20, false},  // exactly 2^31-1 with the preamble
      {8, kMaxMessageLen - 19, true},
      {kMaxMessageLen, 0, true},
      {kMaxMessageLen + 1, 0, true},
      {0, 0xFFFFFFFFll, true},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameTooLong(c.h, c.b), c.too_long) << c.h << " " << c.b;
  // The reported length includes the preamble: 12 + 100 + 2147483647 = 2147483759.
  EXPECT_EQ(FrameOverflowError(100, kMaxMessageLen).message(),
            "rpc: 2147483759-byte message overflows maximum message length of 2147483647");
}

TEST(FrameSecurity, RequestedProtectionTypes) {
  struct Case {
    SecurityLevel level;
    bool privacy, integrity;
    std::int32_t want;
    // Tells apart the two meanings of a 0 result: the level already matches the request, or it
    // falls short and an error is logged.
    bool error_line;
  };
  // The rows wanting 1 or 2 are calls that asked for less than the connection applies, such as
  // integrity on a privacy connection.
  const Case cases[] = {
      {SecurityLevel::kPrivacy, true, true, 0, false},
      {SecurityLevel::kPrivacy, true, false, 0, false},
      {SecurityLevel::kIntegrity, false, true, 0, false},
      {SecurityLevel::kNone, false, false, 0, false},
      {SecurityLevel::kIntegrity, true, true, 0, false},  // integrity asked at level 1 matches first
      {SecurityLevel::kIntegrity, true, false, 0, true},
      {SecurityLevel::kNone, false, true, 0, true},
      {SecurityLevel::kPrivacy, false, true, 2, false},
      {SecurityLevel::kPrivacy, false, false, 1, false},
      {SecurityLevel::kIntegrity, false, false, 1, false},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so the line count below belongs to that row alone.
    base::testutil::LogCapture logs;
    EXPECT_EQ(getRequestedProtectionType(c.level, c.privacy, c.integrity), c.want)
        << static_cast<int>(c.level) << c.privacy << c.integrity;
    const auto lines = logs.lines();
    // An ASSERT, because lines[0] is read next and must exist.
    ASSERT_EQ(lines.size(), c.error_line ? 1u : 0u);
    if (c.error_line) {
      EXPECT_NE(lines[0].find("security level should never be lower than requested security level"),
                std::string::npos);
    }
  }
}

TEST(FrameSecurity, ReceivedSecurityHeaders) {
  observability::policy::rpcdefaults::Init();
  struct Case {
    const char* use_requested;
    // An empty optional leaves the field unset, which keeps an absent field and an explicit 0 as
    // separate cases.
    std::optional<std::int32_t> protection, requested;
    SecurityLevel level;
    bool signed_, encrypted;
  };
  // The level follows the protection type, while the two flags follow the requested type when it
  // is nonzero and the flag is on. That is why a row can have the privacy level with both flags
  // false, and why the last row ignores its request.
  const Case cases[] = {
      {"true", std::nullopt, std::nullopt, SecurityLevel::kIntegrity, true, false},
      {"true", 0, std::nullopt, SecurityLevel::kIntegrity, true, false},
      {"true", 1, std::nullopt, SecurityLevel::kPrivacy, true, true},
      {"true", 1, 1, SecurityLevel::kPrivacy, false, false},  // the caller asked for none
      {"true", 1, 2, SecurityLevel::kPrivacy, true, false},
      {"true", 1, 3, SecurityLevel::kPrivacy, true, true},
      {"true", 0, 3, SecurityLevel::kIntegrity, true, false},  // privacy asked, not applied
      {"false", 1, 1, SecurityLevel::kPrivacy, true, true},
  };
  for (const Case& c : cases) {
    base::testutil::ScopedFlag flag("rpc_peer_use_requested_security_level", c.use_requested);
    RPC_SecurityHeader sec;
    sec.set_session_id(1);
    if (c.protection) sec.set_protection_type(*c.protection);
    if (c.requested) sec.set_requested_protection_type(*c.requested);
    message m;
    setMsgSecurity(m, sec);
    EXPECT_EQ(m.wireSecurityLevel, c.level) << sec.ShortDebugString() << " " << c.use_requested;
    EXPECT_EQ(m.signed_, c.signed_) << sec.ShortDebugString() << " " << c.use_requested;
    EXPECT_EQ(m.encrypted, c.encrypted) << sec.ShortDebugString() << " " << c.use_requested;
  }
}

// An empty error marks a row that must split; for the others the exact message is compared.
TEST(FramePrivacy, SplittingThePlaintext) {
  struct Case {
    base::Bytes plaintext;
    std::string header, payload, error;
  };
  // The row of eleven bytes already fails at its tenth, where a value above 1 would not fit in 64
  // bits. The last row passes that check, uses up all ten bytes and is refused for its negative
  // length instead. A lone zero is valid and gives an empty header and an empty payload.
  const Case cases[] = {
      {{3, 'a', 'b', 'c', 'x', 'y'}, "abc", "xy", ""},
      {{0, 'p'}, "", "p", ""},
      {{0}, "", "", ""},
      {{10, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "", "", "10-byte encrypted header larger than 9-byte remaining data"},
      {{}, "", "", "could not parse varint header size in encrypted payload"},
      {{0x80}, "", "", "could not parse varint header size in encrypted payload"},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, "", "",
       "could not parse varint header size in encrypted payload"},
      // 2^63 as a varint: negative as a signed length.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, "", "",
       "-9223372036854775808-byte encrypted header larger than 0-byte remaining data"},
  };
  for (const Case& c : cases) {
    // The parts are views into c.plaintext, which outlives them here.
    auto parts = ParseMessageIntegrityPrivacy(c.plaintext);
    if (!c.error.empty()) {
      ASSERT_FALSE(parts.has_value()) << c.error;
      EXPECT_EQ(parts.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    EXPECT_EQ(base::AsString(parts->header), c.header);
    EXPECT_EQ(base::AsString(parts->payload), c.payload);
  }
}

TEST(FrameCompression, TheFormatASenderUses) {
  struct Case {
    std::int32_t requested, peer_max;
    bool only_when_congested, not_congested;
    std::int32_t want;
  };
  // The rows show the lower of the two formats being used, with 2 replaced by 1: a request of 4 to
  // a peer that takes 3 gives 3, and to a peer that takes 2 gives 1. An uncongested host matters
  // only when compression is limited to congestion.
  const Case cases[] = {
      {4, 4, true, true, 0},   // an uncongested host compresses nothing
      {4, 4, true, false, 4},  // congested, or the monitor cannot tell
      {4, 4, false, true, 4},
      {4, 3, false, false, 3},
      {2, 4, false, false, 1},  // the in-house format is only received
      {4, 2, false, false, 1},
      {0, 4, false, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choosePayloadFormat(c.requested, c.peer_max, c.only_when_congested, c.not_congested), c.want)
        << c.requested << " " << c.peer_max << " " << c.only_when_congested << c.not_congested;
  }
}

TEST(FrameHeaderIdentityDeathTest, PrintsTheTypeByName) {
  RPC_Response resp;
  // A response carries the request's type enum, so both header kinds print the same names.
  resp.set_type(RPC_Request::HEALTH_CHECK);
  resp.set_id(9);
  EXPECT_EQ(msgHdrOf(resp).String(), "{HEALTH_CHECK 9}");
  EXPECT_EQ((msgHdr{77, 1}).String(), "{77 1}");
  // The statement runs in a child process and the message is matched against its standard error,
  // so the log has to be set up inside it. A security header is neither a request nor a response,
  // which makes msgHdrOf end the process.
  EXPECT_DEATH(
      {
        base::log::Init();  // the standard-error sink
        msgHdrOf(RPC_SecurityHeader());
      },
      "invalid header message type");
}

}  // namespace
}  // namespace rpc
