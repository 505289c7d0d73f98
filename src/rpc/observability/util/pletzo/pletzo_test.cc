/*
 * Checks the decoder on streams written out byte by byte or built by the encoder from literal and
 * copy commands. The case tables and the random test share a helper that decodes into a buffer of
 * a chosen size and returns the written prefix with the error. The tables cover edge lengths and
 * malformed input, and the random test compares the decoder with the encoder's own expansion of
 * the same commands. The declared length and the buffer size are set apart from each other,
 * because the decoder may write fewer or more bytes than declared.
 */
#include "rpc/observability/util/pletzo/pletzo.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rpc/observability/util/pletzo/testing/encoder.h"

namespace rpc::observability::util::pletzo {
namespace {

namespace pt = rpc::observability::util::pletzo::testing;

// Joins the parts in order, so a case can spell out a short header by hand and add a long body.
base::Bytes PletzoCat(std::vector<base::Bytes> parts) {
  base::Bytes out;
  for (const base::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Works on its own copy, so the caller's stream stays whole. n must not exceed the size of b,
// because the unsigned subtraction would wrap to a huge size.
base::Bytes PletzoCut(base::Bytes b, std::size_t n) {
  b.resize(b.size() - n);
  return b;
}

// `count` consecutive byte values from `first`.
std::vector<std::uint8_t> PletzoAlphabet(int first, int count) {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<std::uint8_t>(first + i));
  return v;
}

struct PletzoRun {
  base::Bytes out;
  std::size_t written;
  base::Error err;
};

// The buffer starts as 0xEE, so a byte counted as written but never stored shows up as that value.
// Cutting dst to r.written leaves just the output the decoder claims, on failure too.
PletzoRun PletzoDecode(const base::Bytes& src, std::size_t dst_size) {
  base::Bytes dst(dst_size, 0xEE);
  DecompressResult r = Decompress(dst, src);
  dst.resize(r.written);
  return {dst, r.written, r.err};
}

TEST(PletzoDecompress, Streams) {
  const std::string many_a(11, 'A');
  const base::Bytes fifty_three(53, 'x');
  base::Bytes long64(64), long65536(65536);
  // Since 7 is odd, i * 7 modulo 256 runs through every byte value before it repeats, so coding
  // these bytes also needs codes for values outside a 96-value alphabet.
  for (std::size_t i = 0; i < long65536.size(); ++i) long65536[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < long64.size(); ++i) long64[i] = static_cast<std::uint8_t>(i + 1);
  // Declares 5 bytes, but its one command yields 3.
  const base::Bytes declared_five = pt::Encode(5, {pt::Raw({pt::Literal("abc")})});

  const struct {
    const char* name;
    base::Bytes src;
    std::size_t dst_size;
    base::Bytes want;
  } cases[] = {
      {"the single byte 0: nothing", {0}, 0, {}},
      // Literal 'A' (t=0, u=0), then a copy of 10 at offset 1 (t=5, x=2, y=0): bits 00000000
      // 101 010 0000000000, so the word's top bytes are 00 A8 00.
      {"a 10-byte copy at offset 1 repeats the byte",
       {1, 11, 1 + 1, 0, 0, 0, 0, 0, 0, 0, 0xA8, 0, 0, 0, 0, 0, 'A'},
       11, base::ToBytes(many_a)},
      // A literal of 53 in 8 bits: t=1, u=20 is 0x34 at the word's top.
      {"a literal of 53 in the short form",
       PletzoCat({{1, 53, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0, 0, 0, 0}, fifty_three}),
       53, fifty_three},
      {"a literal of 64 in the 6-bit long form", pt::Encode(64, {pt::Raw({pt::Literal(long64)})}), 64, long64},
      {"a literal of 65536 in the 16-bit long form", pt::Encode(65536, {pt::Raw({pt::Literal(long65536)})}),
       65536, long65536},
      {"coded literals of 53, 64 and 65536",
       pt::Encode(53 + 64 + 65536,
                  {pt::Coded({pt::Literal(fifty_three), pt::Literal(long64), pt::Literal(long65536)})}),
       53 + 64 + 65536, PletzoCat({fifty_three, long64, long65536})},
      {"fewer bytes than declared are accepted", declared_five, 5, base::ToBytes("abc")},
      {"more bytes than declared, within dst, are accepted", pt::Encode(1, {pt::Raw({pt::Literal("abcd")})}), 4,
       base::ToBytes("abcd")},
      {"a block of no commands", pt::Encode(0, {pt::Raw({}), pt::Raw({pt::Literal("z")})}), 1, base::ToBytes("z")},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure, since all cases share the same checks.
    SCOPED_TRACE(c.name);
    const PletzoRun r = PletzoDecode(c.src, c.dst_size);
    EXPECT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(r.out, c.want);
  }
}

TEST(PletzoDecompress, Failures) {
  // Two literal bytes and a copy of 4 make 6 bytes, although 4 are declared. With a dst of 5 the
  // literal fits and the copy would end at 6, so that case expects 2 bytes written.
  const base::Bytes good = pt::Encode(4, {pt::Raw({pt::Literal("ab"), pt::Copy(4, 2)})});
  // Seventy equal bytes take 70 codes of 6 bits, which is 420 bits in seven words. Cutting 8 bytes
  // leaves 384 bits, enough for 64 codes.
  const base::Bytes coded = pt::Encode(70, {pt::Coded({pt::Literal(base::Bytes(70, 'q'))})});
  // A coded block whose literal stream is cut: the split ends where the stream should start.
  const base::Bytes coded_cut = PletzoCut(coded, 8);
  // The alphabet has its full 96 values in this block and the next, so the number of short values,
  // 31 or 33 instead of 32, is the one thing wrong.
  const pt::Block wrong_split = pt::Coded({pt::Literal("q")}, PletzoAlphabet(0x20, 96), PletzoAlphabet(0x20, 31));
  const pt::Block too_many_short = pt::Coded({pt::Literal("q")}, PletzoAlphabet(0x20, 96), PletzoAlphabet(0x20, 33));

  struct Case {
    std::string name;
    base::Bytes src;
    std::size_t dst_size;
    // Output expected before the failure; it is above 0 where an earlier command finished, such as
    // the 1-byte literal ahead of a copy with offset 2.
    std::size_t want_written;
  };
  std::vector<Case> cases = {
      {"empty input", {}, 10, 0},
      {"a length count of 5", {5, 1, 0, 0, 0, 0}, 10, 0},
      {"a length count of 2 with one length byte", {2, 1}, 10, 0},
      {"a declared length of 2^31", {4, 0, 0, 0, 0x80}, 10, 0},
      {"a mask cut short", PletzoCat({{1, 1, 0, 0}, base::Bytes(8, 0), {0, 0, 0}}), 10, 0},
      {"a command count the command stream cannot hold",
       PletzoCat({{1, 1, 0xFF, 0xFF}, base::Bytes(8, 0), {0, 0, 0, 0, 'a'}}), 10, 0},
      {"raw literal bytes missing", PletzoCut(pt::Encode(3, {pt::Raw({pt::Literal("abc")})}), 1), 3, 0},
      {"a copy reaching before the output", pt::Encode(5, {pt::Raw({pt::Literal("a"), pt::Copy(4, 2)})}), 5, 1},
      {"a copy past the end of dst", good, 5, 2},
      {"a literal past the end of dst", pt::Encode(1, {pt::Raw({pt::Literal("ab")})}), 1, 0},
      {"a coded literal past the end of dst", pt::Encode(1, {pt::Coded({pt::Literal("ab")})}), 1, 0},
      {"a coded block cut inside its symbols and split", PletzoCat({{0}, {1, 0}, base::Bytes(8, 0), {0x80, 0, 0, 0}, base::Bytes(12, 0)}), 0, 0},
      // The literal command still writes its 70 bytes; the block then fails.
      {"a coded literal stream that runs out", coded_cut, 70, 70},
      {"an alphabet of 95 values", pt::Encode(1, {pt::Coded({pt::Literal("q")}, PletzoAlphabet(0x20, 95), PletzoAlphabet(0x20, 32))}), 1, 0},
      {"an alphabet of 97 values", pt::Encode(1, {pt::Coded({pt::Literal("q")}, PletzoAlphabet(0x20, 97), PletzoAlphabet(0x20, 32))}), 1, 0},
      {"a split of 31 short values", pt::Encode(1, {wrong_split}), 1, 0},
      {"a split of 33 short values", pt::Encode(1, {too_many_short}), 1, 0},
  };
  // Zeros after a finished block read as the start of another: a 2-byte command count and an
  // 8-byte command word. One to nine zeros end inside those ten bytes, and the 6 bytes of the good
  // block stay written.
  for (std::size_t extra = 1; extra <= 9; ++extra) {
    base::Bytes src = good;
    src.insert(src.end(), extra, 0);
    cases.push_back({"blocks ending " + std::to_string(extra) + " bytes early", src, 6, 6});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PletzoRun r = PletzoDecode(c.src, c.dst_size);
    EXPECT_EQ(r.err.message(), "pletzo: corrupt input");
    EXPECT_TRUE(base::Is(r.err, kErrCorruptInput));
    EXPECT_EQ(r.written, c.want_written);
  }
}

TEST(PletzoDecompress, TooLittleSpaceWritesNothing) {
  base::Bytes src = pt::Encode(100, {pt::Raw({pt::Literal(base::Bytes(100, 'r'))})});
  // One byte short of the declared 100. The 0xEE fill lets the comparison below show that dst was
  // left untouched.
  base::Bytes dst(99, 0xEE);
  DecompressResult r = Decompress(dst, src);
  EXPECT_EQ(r.err.message(), "pletzo: too little space to decompress: want 100 have 99");
  EXPECT_EQ(r.written, 0u);
  EXPECT_EQ(dst, base::Bytes(99, 0xEE));
  EXPECT_EQ(UncompressedLength(src).value(), 100u);
  // The largest length below 2^31. No block follows, so this also shows that the length field
  // alone is enough.
  EXPECT_EQ(UncompressedLength(base::Bytes{4, 0xFF, 0xFF, 0xFF, 0x7F}).value(), 0x7FFFFFFFu);
}

// Random commands over several blocks, copies of every coding reaching into earlier blocks,
// literals of every code class, decode to what the commands say.
TEST(PletzoDecompress, RandomStreamsDecodeToTheirCommands) {
  // The fixed seed repeats the same generator sequence on each run, and the round number in a
  // failure message tells which stream broke.
  std::mt19937 rng(105);
  for (int round = 0; round < 40; ++round) {
    std::vector<pt::Block> blocks;
    // Counts output over all blocks of a round, not per block, so that offsets can reach into
    // earlier blocks.
    std::size_t produced = 0;
    const int block_count = 1 + static_cast<int>(rng() % 4);
    for (int b = 0; b < block_count; ++b) {
      pt::Block block;
      block.coded = rng() % 2 == 0;
      const int ops = static_cast<int>(rng() % 200);
      for (int i = 0; i < ops; ++i) {
        // A copy needs earlier output to read: with produced at 0, the remainder by max_offset
        // below would divide by zero.
        if (produced >= 4 && rng() % 2 == 0) {
          // Gives 4 to 67, the full range of copy lengths the encoder can write.
          const std::uint32_t length = 4 + static_cast<std::uint32_t>(rng() % 64);
          const std::uint32_t max_offset = static_cast<std::uint32_t>(std::min<std::size_t>(produced, 65536));
          // About a third of the copies stay within 16 bytes, where the offset is often below the
          // length and the copy reads bytes it has just written itself.
          const std::uint32_t offset = rng() % 3 == 0 ? 1 + rng() % std::min(max_offset, 16u) : 1 + rng() % max_offset;
          block.ops.push_back(pt::Copy(length, offset));
          produced += length;
        } else {
          // At least one byte, since the encoder takes an Op with an empty literal for a copy.
          // About one literal in ten may reach 3000 bytes; lengths above 53 need the long form.
          base::Bytes lit(1 + rng() % (rng() % 10 == 0 ? 3000 : 60));
          // Skewed bytes, so a coded block uses its short, long and plain codes.
          for (auto& v : lit) v = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 'a' + rng() % 40);
          // Must come before the move below, which may leave lit empty.
          produced += lit.size();
          block.ops.push_back(pt::Literal(std::move(lit)));
        }
      }
      blocks.push_back(std::move(block));
    }
    const base::Bytes want = pt::Expected(blocks);
    const PletzoRun r = PletzoDecode(pt::Encode(want.size(), blocks), want.size());
    ASSERT_TRUE(r.err.ok()) << "round " << round << ": " << r.err.message();
    ASSERT_EQ(r.out, want) << "round " << round;
  }
}

}  // namespace
}  // namespace rpc::observability::util::pletzo
