/*
 * Checks payload compression at two levels: whole request frames written by one test connection
 * and read by another, and the compress and decompress calls on single buffers. Frames leave
 * through `Send`, are cut down to their body for a Python decoder, and come back through
 * `Receive`, so the bytes on the wire are judged by something other than this program's own
 * decoders. The fixture starts the runtime before each test and afterwards resets the two settings
 * that outlive a test, the congestion flag and the ceiling on decoded size.
 */
#include "rpc/wire/payload_compression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "base/status/init.h"
#include "base/testutil/child.h"
#include "base/testutil/scoped_flag.h"
#include "rpc/core/payload_ceiling.h"
#include "rpc/core/payload_codecs.h"
#include "rpc/core/zstd_codec.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/util/pletzo/testing/encoder.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/testing/framing_peer.h"
#include "rpc/wire/framing.h"

namespace rpc {
namespace {

namespace pt = observability::util::pletzo::testing;

// Repetitive text of exactly `n` bytes, which gives every codec something to shrink. Whole lines
// are added until the size is reached and the tail is then cut wherever it falls. The counter
// wraps at 97, so the line for 97 reads the same as the line for 0.
std::string CompressionText(std::size_t n) {
  std::string out;
  for (int i = 0; out.size() < n; ++i) out += "payload " + std::to_string(i % 97) + " of an in-house call\n";
  out.resize(n);
  return out;
}

// The body region of a level-0 frame: what follows the preamble and the header region.
std::string CompressionBody(const base::Bytes& frame) {
  // The header length comes first, least significant byte first, and the preamble takes 12 bytes:
  // 2c 01 00 00 gives 300, so the body starts at 312. The fourth byte is widened before its shift
  // because 0x80 or more shifted by 24 does not fit a signed int.
  const std::uint32_t h = frame[0] | frame[1] << 8 | frame[2] << 16 | std::uint32_t{frame[3]} << 24;
  return std::string(base::AsString(base::ByteView(frame).subspan(12 + h)));
}

// `decode` is a Python expression over `d`, pasted into the script as it stands. The script
// imports all three codec modules whatever the format, so even the uncompressed case needs them
// installed.
std::string DecodedByPython(const std::string& decode, const std::string& body) {
  const auto run = base::testutil::RunChild(
      {"/usr/bin/python3", "-c",
       "import sys, snappy, brotli, zstandard\nd = sys.stdin.buffer.read()\nsys.stdout.buffer.write(" + decode + ")\n"},
      {}, {}, body);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

class PayloadCompressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rpcstatus::Init();
    observability::policy::rpcdefaults::Init();
    Init();  // the runtime's options and codecs
    // Payloads are compressed whatever the host congestion monitor has measured: a monitor made
    // by an earlier test of the process may find the host not congested.
    alwaysCompress_.emplace("rpc_compress_only_when_congested", "false");
  }
  void TearDown() override {
    alwaysCompress_.reset();
    // The ceiling is set through a free function and not held by the fixture, so the 1 MiB that
    // one test sets must be replaced here or later tests in the process would run under it.
    SetDecodedPayloadCeilingForTest(0);
  }

  // Writes a request with `payload` asking for `requested` to a peer that accepts `peer_max`.
  base::Bytes Send(const std::string& payload, std::int32_t requested, std::int32_t peer_max) {
    testing::TestConn sender(Side::kClient, peer_max);
    RPC_Request req;
    req.set_id(1);
    MessagePtr m = msgalloc(0);
    const writeRPCResp res = writeRPC(&sender, nullptr, *m, &req, base::AsBytes(payload), nullptr, nullptr, 0,
                                      nullptr, requested);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(res.st.is_null()) << res.st.String();
    return sender.out->Written();
  }

  // Reads a frame back in the two steps of the read path. An error from the first step is not
  // checked here but handed to finishReadRPC, whose result carries the outcome; `req` receives the
  // header for the caller to inspect.
  base::Result<MessagePtr> Receive(base::Bytes frame, RPC_Request& req) {
    testing::TestConn receiver(Side::kServer);
    receiver.reader.Reset(std::move(frame));
    readRPCReq start = startReadRPC(receiver, req);
    return finishReadRPC(receiver, req, std::move(start.msg), start.n, start.err);
  }

  std::optional<base::testutil::ScopedFlag> alwaysCompress_;
};

TEST_F(PayloadCompressionTest, TheFormatSentIsTheSmallerOfAskedAndAcceptedAndPeersDecodeIt) {
  const std::string payload = CompressionText(20000);
  const struct {
    // `sent` is the smaller of the other two, except that 2 goes out as 1: asking 4 of a peer at 3
    // sends 3, while asking 2 of a peer at 4 sends 1.
    std::int32_t requested, peer_max, sent;
    const char* decode;  // Python, over the frame's body d
  } cases[] = {
      {4, 3, 3, "brotli.decompress(d)"},
      {2, 4, 1, "snappy.uncompress(d)"},
      {4, 4, 4, "zstandard.ZstdDecompressor().decompress(d)"},
      {3, 1, 1, "snappy.uncompress(d)"},
      {3, 4, 3, "brotli.decompress(d)"},
      {0, 4, 0, "d"},
      {4, 0, 0, "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "asked " << c.requested << ", peer accepts " << c.peer_max);
    const base::Bytes frame = Send(payload, c.requested, c.peer_max);
    const std::string body = CompressionBody(frame);
    if (c.sent != 0) {
      EXPECT_LT(body.size(), payload.size());
    }
    EXPECT_EQ(DecodedByPython(c.decode, body), payload);
    RPC_Request req;
    base::Result<MessagePtr> got = Receive(frame, req);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(req.payload_format(), c.sent);
    // An uncompressed request leaves the format field unset instead of writing 0, yet its original
    // size is still sent.
    EXPECT_EQ(req.has_payload_format(), c.sent != 0);
    EXPECT_EQ(req.original_payload_size(), static_cast<std::int64_t>(payload.size()));
    EXPECT_EQ(base::AsString((*got)->pay), payload);
  }
}

// A format above 4 travels uncompressed under its number, and this process refuses it.
TEST_F(PayloadCompressionTest, AFormatAboveFourIsSentAsItIsAndRefusedOnReceipt) {
  const std::string payload = CompressionText(3000);
  // Both the request and the peer's limit are 7, so taking the smaller still leaves a format that
  // has no codec here.
  const base::Bytes frame = Send(payload, 7, 7);
  EXPECT_EQ(CompressionBody(frame), payload);
  RPC_Request req;
  base::Result<MessagePtr> got = Receive(frame, req);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "rpc: unknown compression format 7");
}

TEST_F(PayloadCompressionTest, CompressPayloadKeepsTheHeaderRoom) {
  // A fixed seed gives the same bytes on every run. Random bytes hardly compress, so the output
  // may be longer than the input, which is the harder case for the buffer behind the header room.
  std::mt19937 rng(11);
  constexpr std::size_t kRoom = 70;
  for (std::int32_t format : {1, 3, 4}) {
    for (std::size_t n : {0u, 1u, 5000u, 1u << 20}) {
      SCOPED_TRACE(::testing::Message() << "format " << format << ", " << n << " random bytes");
      BufferPtr frame = bufalloc(kRoom + n);
      for (std::size_t i = 0; i < frame->size(); ++i) frame->data()[i] = static_cast<std::uint8_t>(rng());
      // Copied before the call, since afterwards `frame` holds the compressed form and the
      // original could no longer be compared.
      const base::Bytes before(frame->data(), frame->data() + frame->size());
      ASSERT_TRUE(compressPayload(nullptr, format, frame, kRoom).ok());
      EXPECT_TRUE(std::equal(before.begin(), before.begin() + kRoom, frame->data()));
      if (format == 1) {
        // Snappy's worst case is 32 + n + n/6 bytes: for n = 5000 that is 5865, or 5935 with the
        // 70 bytes of room.
        EXPECT_LE(frame->size(), kRoom + 32 + n + n / 6);
      }
      message m;
      m.pay = frame->view().subspan(kRoom);
      ASSERT_TRUE(decompressPayload(format, m, static_cast<std::int64_t>(n)).ok());
      EXPECT_TRUE(std::equal(m.pay.begin(), m.pay.end(), before.begin() + kRoom, before.end()));
      EXPECT_EQ(m.pay.size(), n);
    }
  }
}

// Format 2 can be decoded but not produced, so asking for it is an error. Formats without a codec,
// and 0, succeed and leave the frame alone.
TEST_F(PayloadCompressionTest, CompressPayloadRefusesOrIgnores) {
  BufferPtr frame = bufalloc(100);
  // Compared after each call to show that the buffer was not swapped for another. The refused call
  // for format 2 comes first, so the loop also shows that it left the frame in place.
  const Buffer* const same = frame.get();
  EXPECT_EQ(compressPayload(nullptr, 2, frame, 10).message(), "Pletzo compression format is not supported");
  for (std::int32_t format : {0, 5, 7, -1}) {
    EXPECT_TRUE(compressPayload(nullptr, format, frame, 10).ok());
    EXPECT_EQ(frame.get(), same);
    EXPECT_EQ(frame->size(), 100u);
  }
}

TEST_F(PayloadCompressionTest, DecompressPayload) {
  SetDecodedPayloadCeilingForTest(1 << 20);
  const std::string ceiling_text = "RPC::UNREACHABLE: rpc: decompressed payload exceeds 1048576 bytes";
  const std::string hello = "hello, hello, hello, hello";
  base::Bytes snappy(SnappyMaxEncodedLength(hello.size()));
  // The buffer starts at the worst-case size, because the encoder writes through a bare pointer,
  // and is then trimmed to the length it returns.
  snappy.resize(SnappyEncode(base::AsBytes(hello), snappy.data()));
  const std::string two_mib(2 << 20, 'z');
  const base::Bytes zstd_two_mib = ProcessZstdEncoder().Encode(base::AsBytes(two_mib)).value();
  const base::Bytes brotli_two_mib = BrotliEncode(base::AsBytes(two_mib)).value();
  // Seven literal bytes and a copy of 19 from 7 back make 26, the length of `hello`. The copy is
  // longer than its distance, so it reads bytes that it has itself just written.
  const base::Bytes pletzo = pt::Encode(26, {pt::Raw({pt::Literal("hello, "), pt::Copy(19, 7)})});
  const base::Bytes pletzo_coded = pt::Encode(26, {pt::Coded({pt::Literal("hello, "), pt::Copy(19, 7)})});
  const base::Bytes pletzo_100 = pt::Encode(100, {pt::Raw({pt::Literal(base::Bytes(100, 'p'))})});
  // Only a declared length with no data after it, so the ceiling error has to come from the
  // declaration.
  const base::Bytes pletzo_2mib = pt::EncodeLength(2 << 20, 3);
  const struct {
    const char* name;
    std::int32_t format;
    base::Bytes pay;
    // The size passed along as declared by the sender. With 0 the codec's own data decides: the
    // snappy case that declares 0 still yields all 26 bytes.
    std::int64_t size;
    std::string want;  // the payload, or the error text
    bool ok;
  } cases[] = {
      {"uncompressed", 0, base::ToBytes(hello), 0, hello, true},
      {"snappy declaring size 0", 1, snappy, 0, hello, true},
      {"snappy announcing 4 GiB", 1, {0xff, 0xff, 0xff, 0xff, 0x0f}, 0, ceiling_text, false},
      {"snappy cut short", 1, base::Bytes(snappy.begin(), snappy.end() - 1), 26, "snappy: corrupt input", false},
      {"pletzo", 2, pletzo, 26, hello, true},
      {"pletzo with coded literals", 2, pletzo_coded, 26, hello, true},
      {"pletzo declaring 100 into 99", 2, pletzo_100, 99, "pletzo: too little space to decompress: want 100 have 99",
       false},
      {"pletzo declaring 2 MiB", 2, pletzo_2mib, 2 << 20, ceiling_text, false},
      {"pletzo cut short", 2, base::Bytes(pletzo.begin(), pletzo.end() - 1), 26, "pletzo: corrupt input", false},
      {"brotli past the ceiling", 3, brotli_two_mib, 0, ceiling_text, false},
      {"zstd past the ceiling", 4, zstd_two_mib, 0, ceiling_text, false},
      {"zstd past the ceiling, declared", 4, zstd_two_mib, 2 << 20, ceiling_text, false},
      {"format 5", 5, base::ToBytes(hello), 0, "rpc: unknown compression format 5", false},
      {"format -1", -1, base::ToBytes(hello), 0, "rpc: unknown compression format -1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    message m;
    m.pay = c.pay;
    const base::Error err = decompressPayload(c.format, m, c.size);
    if (c.ok) {
      ASSERT_TRUE(err.ok()) << err.message();
      EXPECT_EQ(base::AsString(m.pay), c.want);
    } else {
      EXPECT_EQ(err.message(), c.want);
    }
    // What a payload allocated stays within the ceiling (a pooled class may round it up).
    if (m.zbuf != nullptr) {
      EXPECT_LE(m.zbuf->capacity(), std::size_t{2} << 20);
    }
  }
  // cases[2] is the snappy payload announcing 4 GiB. It is picked by position, so a case inserted
  // above it would change what is checked here.
  message refused;
  refused.pay = cases[2].pay;
  (void)decompressPayload(1, refused, 0);
  EXPECT_EQ(refused.zbuf, nullptr);  // refused before allocating
}

// Brotli decodes into the message's own decompression buffer when it is large enough.
TEST_F(PayloadCompressionTest, DecodingReusesTheDecompressionBuffer) {
  const std::string text = CompressionText(10000);
  const base::Bytes brotli = BrotliEncode(base::AsBytes(text)).value();
  message m;
  // 64 KiB is more than the 10000 decoded bytes, so no new buffer is needed and the storage
  // pointer must stay the same.
  m.zbuf = bufalloc(64 << 10);
  const std::uint8_t* storage = m.zbuf->data();
  m.pay = brotli;
  ASSERT_TRUE(decompressPayload(3, m, 10000).ok());
  EXPECT_EQ(m.zbuf->data(), storage);
  EXPECT_EQ(base::AsString(m.pay), text);
}

}  // namespace
}  // namespace rpc
