/*
 * Checks the snappy, brotli and zstd codecs against independent implementations, run as child
 * processes through Python and the command-line tools. The Our... helpers wrap each codec as a
 * string-to-string call, so one table can drive several formats, and CodecCorpora supplies the
 * shared inputs. Further tests cover malformed input, concurrent use of the shared zstd codecs,
 * and the ceiling on decoded size. The ceiling is process-wide state, so the fixture restores it
 * after each test.
 */
#include "rpc/core/payload_codecs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/testutil/child.h"
#include "rpc/core/zstd_codec.h"

namespace rpc {
namespace {

using base::testutil::RunChild;

// Runs a Python snippet over stdin; `d` holds the input bytes and the snippet writes its result
// to `out`.
std::string CodecPeerPython(const std::string& code, const std::string& input) {
  const auto run = RunChild(
      {"/usr/bin/python3", "-c",
       "import sys, snappy, brotli, zstandard\nd = sys.stdin.buffer.read()\n" + code +
           "\nsys.stdout.buffer.write(out)\n"},
      {}, {}, input);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void; a
  // failed child is recorded and its output still returned.
  EXPECT_EQ(run.exit_code, 0) << code << ": " << run.err;
  return run.out;
}

// Runs a command-line codec as a filter, with `input` on its stdin, and returns what it wrote to
// stdout.
std::string CodecPeerTool(const std::vector<std::string>& argv, const std::string& input) {
  const auto run = RunChild(argv, {}, {}, input);
  EXPECT_EQ(run.exit_code, 0) << argv[0] << ": " << run.err;
  return run.out;
}

struct CodecCorpus {
  std::string name;
  std::string bytes;
};

// The inputs range from barely compressible to all zeros, plus an empty one. The fixed seed makes
// the random and text inputs the same on each run, so a failure in them can be reproduced.
std::vector<CodecCorpus> CodecCorpora() {
  std::mt19937 rng(7);
  std::string random(64 * 1024, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  std::string text;
  const char* words[] = {"attestation ", "quote ", "appliance ", "nonce ", "event log ", "passcode\n"};
  while (text.size() < 200 * 1024) text += words[rng() % 6];
  // A megabyte of machine code and data: this test program itself.
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string file(1 << 20, '\0');
  self.read(file.data(), static_cast<std::streamsize>(file.size()));
  // A program smaller than 1 MiB gives a short read; trimming to gcount drops the zeros left in
  // the tail.
  file.resize(static_cast<std::size_t>(self.gcount()));
  return {{"random", random}, {"text", text}, {"zeros", std::string(100 * 1024, '\0')}, {"1 MiB file", file},
          {"empty", ""}};
}

std::string CodecString(const base::Bytes& b) { return std::string(base::AsString(b)); }

// Allocates the worst case that SnappyEncode requires, then shrinks to the length it returns.
std::string OurSnappy(const std::string& in) {
  base::Bytes out(SnappyMaxEncodedLength(in.size()));
  out.resize(SnappyEncode(base::AsBytes(in), out.data()));
  return CodecString(out);
}

// Follows the order a receiver needs: the announced length is checked first, and a bad one returns
// before any output is allocated.
base::Result<std::string> OurSnappyDecode(const std::string& in) {
  const base::Result<std::size_t> n = SnappyDecodedLength(base::AsBytes(in));
  if (!n) return base::Fail(n.error());
  base::Bytes out(*n);
  if (base::Error err = SnappyDecode(base::AsBytes(in), out)) return base::Fail(err);
  return CodecString(out);
}

// The default hint of 0 gives the decoder no help with the output size, so it must grow its buffer
// as bytes arrive.
base::Result<std::string> OurBrotliDecode(const std::string& in, std::size_t hint = 0) {
  BufferPtr out;
  if (base::Error err = BrotliDecode(base::AsBytes(in), hint, out)) return base::Fail(err);
  return std::string(base::AsString(out->view()));
}

base::Result<std::string> OurZstdDecode(const std::string& in, std::size_t hint = 0) {
  BufferPtr out;
  if (base::Error err = ProcessZstdDecoder().Decode(base::AsBytes(in), hint, out)) return base::Fail(err);
  return std::string(base::AsString(out->view()));
}

// TearDown also runs after a failed ASSERT, so a ceiling lowered by one test does not leak into
// the next.
class PayloadCodecs : public ::testing::Test {
 protected:
  void TearDown() override { SetDecodedPayloadCeilingForTest(0); }
};

// Each encoding goes to a decoder that shares none of our wrapper code, which catches an error
// that our own encoder and decoder might make alike.
TEST_F(PayloadCodecs, OurEncodingsDecodeWithIndependentCodecs) {
  for (const CodecCorpus& c : CodecCorpora()) {
    SCOPED_TRACE(c.name);
    const std::string snappy = OurSnappy(c.bytes);
    EXPECT_LE(snappy.size(), 32 + c.bytes.size() + c.bytes.size() / 6);
    EXPECT_EQ(CodecPeerPython("out = snappy.uncompress(d)", snappy), c.bytes);

    const std::string brotli = CodecString(BrotliEncode(base::AsBytes(c.bytes)).value());
    EXPECT_EQ(CodecPeerPython("out = brotli.decompress(d)", brotli), c.bytes);
    EXPECT_EQ(CodecPeerTool({"brotli", "-d", "-c"}, brotli), c.bytes);
    // Of the corpora, only the program file can reach 2^18 bytes. Header bits are packed from the
    // lowest up, so a 1 followed by the three-bit value 1 reads as 0b0011 = 0x03.
    if (c.bytes.size() >= 1 << 18) {
      // The stream header's window bits (RFC 7932, 9.1): 1, then 001 for a 2^18-byte window.
      EXPECT_EQ(brotli[0] & 0x0F, 0x03);
    }

    const std::string zstd = CodecString(ProcessZstdEncoder().Encode(base::AsBytes(c.bytes)).value());
    EXPECT_EQ(CodecPeerPython("out = zstandard.ZstdDecompressor().decompress(d)", zstd), c.bytes);
    EXPECT_EQ(CodecPeerTool({"zstd", "-d", "-c", "-q"}, zstd), c.bytes);
    // The frame header must declare a window of 2^18 = 262144 bytes, the default of the window
    // option; again only the program file can be this long.
    if (c.bytes.size() >= 1 << 20) {
      EXPECT_EQ(CodecPeerPython("out = b'%d' % zstandard.get_frame_parameters(d).window_size", zstd), "262144");
    }
  }
}

// Each row pairs a foreign encoder with our decoder. The rows spread over low and high levels,
// small and large windows, and both ways of sizing the output: only the "brotli -q 5" row hints
// the true size, the other stream rows hint nothing.
TEST_F(PayloadCodecs, IndependentEncodingsDecodeWithOurs) {
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> encode;
    std::function<base::Result<std::string>(const std::string&)> decode;
  } peers[] = {
      {"python snappy", [](const std::string& d) { return CodecPeerPython("out = snappy.compress(d)", d); },
       OurSnappyDecode},
      {"python brotli q0", [](const std::string& d) { return CodecPeerPython("out = brotli.compress(d, quality=0)", d); },
       [](const std::string& d) { return OurBrotliDecode(d); }},
      {"python brotli q11 window 2^24",
       [](const std::string& d) { return CodecPeerPython("out = brotli.compress(d, quality=11, lgwin=24)", d); },
       [](const std::string& d) { return OurBrotliDecode(d); }},
      {"brotli -q 5", [](const std::string& d) { return CodecPeerTool({"brotli", "-c", "-q", "5"}, d); },
       [](const std::string& d) { return OurBrotliDecode(d, d.size()); }},
      {"python zstandard level 19",
       [](const std::string& d) { return CodecPeerPython("out = zstandard.ZstdCompressor(level=19).compress(d)", d); },
       [](const std::string& d) { return OurZstdDecode(d); }},
      {"zstd -3 --long=27 from a pipe",
       [](const std::string& d) { return CodecPeerTool({"zstd", "-c", "-q", "-3", "--long=27"}, d); },
       [](const std::string& d) { return OurZstdDecode(d); }},
      {"two zstd frames back to back",
       [](const std::string& d) {
         // The decoder must append the second frame's output instead of stopping after the first.
         // An odd length puts the extra byte in the second half, and the empty corpus gives two
         // empty frames.
         const std::string half = d.substr(0, d.size() / 2);
         return CodecPeerTool({"zstd", "-c", "-q"}, half) + CodecPeerTool({"zstd", "-c", "-q"}, d.substr(half.size()));
       },
       [](const std::string& d) { return OurZstdDecode(d); }},
  };
  for (const CodecCorpus& c : CodecCorpora()) {
    for (const auto& peer : peers) {
      SCOPED_TRACE(c.name + " by " + peer.name);
      const base::Result<std::string> got = peer.decode(peer.encode(c.bytes));
      // ASSERT, because the next line reads a value that a failed decode does not have.
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.bytes);
    }
  }
}

TEST_F(PayloadCodecs, SnappyStaysWithinItsBound) {
  std::mt19937 rng(3);
  // Random bytes hardly compress, which brings the output near its worst case. The sizes include
  // very short inputs, where n / 6 is 0 (n = 5 allows 37 bytes), and 65537, one byte past snappy's
  // 64 KiB block.
  for (std::size_t n : {0u, 1u, 5u, 100u, 4096u, 65537u, 1u << 20}) {
    std::string in(n, '\0');
    for (char& c : in) c = static_cast<char>(rng());
    EXPECT_LE(OurSnappy(in).size(), 32 + n + n / 6) << n;
  }
}

TEST_F(PayloadCodecs, MalformedInputFails) {
  const std::string text(5000, 'x');
  const std::string brotli = CodecString(BrotliEncode(base::AsBytes(text)).value());
  const std::string zstd = CodecString(ProcessZstdEncoder().Encode(base::AsBytes(text)).value());
  const std::string snappy = OurSnappy(text);
  // The decodes run while the table is built; the loop below only compares. A lone 0xff has its
  // continuation bit set, so snappy's length never ends, whereas the cut streams start well and
  // lose just their last byte.
  const struct {
    const char* name;
    base::Result<std::string> got;
    std::string want;
  } cases[] = {
      {"snappy cut short", OurSnappyDecode(snappy.substr(0, snappy.size() - 1)), "snappy: corrupt input"},
      {"snappy without a length", OurSnappyDecode("\xff"), "snappy: corrupt input"},
      {"brotli cut short", OurBrotliDecode(brotli.substr(0, brotli.size() - 1)), "brotli: unexpected end of stream"},
      {"brotli with bytes after the stream", OurBrotliDecode(brotli + "x"), "brotli: bytes after the end of the stream"},
      {"brotli garbage", OurBrotliDecode(std::string("\xff\xff\xff\xff", 4)), "brotli: PADDING_2"},
      {"zstd cut short", OurZstdDecode(zstd.substr(0, zstd.size() - 1)), "zstd: unexpected end of frame"},
      {"zstd empty", OurZstdDecode(""), "zstd: unexpected end of frame"},
      {"zstd garbage", OurZstdDecode("not a zstd frame"), "zstd: Unknown frame descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got.has_value());
    // Only the start of the message is compared, so a library may add detail after it.
    EXPECT_EQ(c.got.error().message().substr(0, c.want.size()), c.want) << c.got.error().message();
  }
}

// Connections share the process-wide codecs: each call gets a context of its own.
TEST_F(PayloadCodecs, TheProcessZstdCodecsServeManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // Each thread's numbers start at t * 1000003 and 50000 characters hold far fewer than a
    // million of them, so no two threads share a text and bytes mixed up between calls would show.
    threads.emplace_back([t, &wrong] {
      std::string text;
      for (int i = 0; text.size() < 50000; ++i) text += std::to_string(t * 1000003 + i) + " ";
      for (int round = 0; round < 20; ++round) {
        const base::Result<base::Bytes> frame = ProcessZstdEncoder().Encode(base::AsBytes(text));
        BufferPtr out;
        // The order of the tests matters: a failed encode or decode short-circuits before the
        // frame or the output is read. Decode's error counts as true when it failed.
        if (!frame || ProcessZstdDecoder().Decode(*frame, text.size(), out) || base::AsString(out->view()) != text) {
          ++wrong;
        }
      }
    });
  }
  // The threads hold `wrong` by reference, so all must end before it is read or goes out of scope.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(PayloadCodecs, ZstdLevelsFollowTheOption) {
  // The pairs sit on both sides of each step: 2 still gives level 1 and 3 gives 3, 5 and 6 part
  // level 3 from 7, and 9 and 10 part 7 from 11. Values far outside, such as -3 and 99, land on
  // the end levels.
  const std::pair<long long, int> cases[] = {{-3, 1}, {1, 1}, {2, 1}, {3, 3}, {5, 3}, {6, 7}, {9, 7}, {10, 11}, {99, 11}};
  for (const auto& [option, level] : cases) EXPECT_EQ(ZstdLevelOfOption(option), level) << option;
}

// What a payload may unfold into is bounded whatever its header or stream says.
TEST_F(PayloadCodecs, OutputPastTheCeilingFails) {
  // Must come before the table, whose initializers already decode. One MiB keeps the inputs small
  // while testing the same checks as the default.
  SetDecodedPayloadCeilingForTest(1 << 20);
  const std::string two_mib(2 << 20, 'z');
  const std::string one_mib(1 << 20, 'z');
  const std::string ceiling_text = "RPC::UNREACHABLE: rpc: decompressed payload exceeds 1048576 bytes";
  // A small frame declaring a window of 2^27 bytes (its input came through a pipe).
  const std::string long_window = CodecPeerTool({"zstd", "-c", "-q", "--long=27"}, "small");
  // Snappy's header announcing 4 GiB - 1.
  const std::string snappy_4gib("\xff\xff\xff\xff\x0f", 5);
  // Each format is tried at 2 MiB, which must fail, and at exactly 1 MiB, which must pass, so the
  // bound is inclusive. The hinted brotli row shows that a large hint does not lift the ceiling.
  // In the snappy header, four bytes give 28 one bits and 0x0f the top four, 2^32 - 1 in all.
  const struct {
    const char* name;
    base::Result<std::string> got;
    std::string want;  // "" for success with the input's bytes
  } cases[] = {
      {"snappy announcing 4 GiB", OurSnappyDecode(snappy_4gib), ceiling_text},
      {"snappy of 2 MiB", OurSnappyDecode(OurSnappy(two_mib)), ceiling_text},
      {"snappy of exactly the ceiling", OurSnappyDecode(OurSnappy(one_mib)), ""},
      {"brotli of 2 MiB", OurBrotliDecode(CodecPeerPython("out = brotli.compress(d, quality=1)", two_mib)),
       ceiling_text},
      {"brotli of 2 MiB hinted as 2 MiB", OurBrotliDecode(CodecString(BrotliEncode(base::AsBytes(two_mib)).value()), 2 << 20),
       ceiling_text},
      {"brotli of exactly the ceiling", OurBrotliDecode(CodecString(BrotliEncode(base::AsBytes(one_mib)).value())), ""},
      {"zstd of 2 MiB", OurZstdDecode(CodecPeerTool({"zstd", "-c", "-q", "--zstd=wlog=18"}, two_mib)), ceiling_text},
      {"zstd of exactly the ceiling", OurZstdDecode(CodecString(ProcessZstdEncoder().Encode(base::AsBytes(one_mib)).value()),
                                                    1 << 20),
       ""},
      {"zstd with a window past the ceiling", OurZstdDecode(long_window), "zstd: Frame requires too much memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows that expect success decode to exactly the ceiling, hence the fixed length.
    if (c.want.empty()) {
      ASSERT_TRUE(c.got.has_value()) << c.got.error().message();
      EXPECT_EQ(c.got->size(), std::size_t{1} << 20);
      continue;
    }
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error().message().substr(0, c.want.size()), c.want) << c.got.error().message();
  }
  // The default ceiling, 2^28, has room for the 2^27 window, so the same frame now decodes; the
  // refusal above came from the ceiling and not from the frame.
  SetDecodedPayloadCeilingForTest(0);
  EXPECT_EQ(OurZstdDecode(long_window).value_or("failed"), "small");
}

// Returns the process's peak resident memory in KiB, or 0 when the line is absent. The name with
// its colon takes six characters; stoul skips the blanks after it and stops at the unit.
std::size_t CodecPeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// 1 GiB of zeros in a 40 KiB zstd stream, announced as 0 bytes: the decoder stops at the
// default ceiling, having touched no more memory than that.
TEST_F(PayloadCodecs, ZstdBombStopsAtTheCeiling) {
  const std::string bomb = CodecPeerTool({"bash", "-c", "head -c 1073741824 /dev/zero | zstd -1 -c -q"}, "");
  // Keeps the input itself small, so that the growth measured below comes from decoding.
  ASSERT_LT(bomb.size(), 1u << 20);
  // Writing 5 resets the kernel's peak to the current resident size, otherwise an earlier test's
  // peak could hide this one. The temporary stream closes at the end of the statement, which
  // flushes the write before the first reading.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Read in every build; only a build without sanitizers checks them (below).
  [[maybe_unused]] const std::size_t before_kib = CodecPeakKiB();
  const base::Result<std::string> got = OurZstdDecode(bomb, 0);
  // The peak stays recorded after the decoder frees its buffers, so it can be read once the call
  // is over. The growth allowed below is 280 MiB, or 286720 KiB, against the 1 GiB that full
  // decoding would need.
  [[maybe_unused]] const std::size_t peak_kib = CodecPeakKiB();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "RPC::UNREACHABLE: rpc: decompressed payload exceeds 268435456 bytes");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The ceiling, plus the frame's window and the buffers that growth handed back to the pools
  // (one of each class up to 8 MiB, about 16 MiB in all). The sanitizers keep shadow memory and
  // freed blocks resident, so the figure means nothing there.
  EXPECT_LE(peak_kib - before_kib, (256 + 24) * 1024u);
#endif
}

}  // namespace
}  // namespace rpc
