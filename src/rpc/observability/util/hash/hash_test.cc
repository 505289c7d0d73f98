#include "rpc/observability/util/hash/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

#include "base/testutil/child.h"

namespace rpc::observability::util::hash {
namespace {

constexpr std::uint32_t kHashTestSeed = 314159265;

// Bytes 0x00, 0x25, 0x4A, ... (step 37), as testdata/seeded_hashes.py makes them.
base::Bytes HashTestStridedBytes(std::size_t n) {
  base::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(37 * i);
  return out;
}

base::Bytes HashTestBytes(std::initializer_list<std::uint8_t> bytes) { return base::Bytes(bytes); }

TEST(SeededHashes, KnownValues) {
  const base::Bytes abc = base::ToBytes("abc");
  const struct {
    const char* name;
    std::uint64_t got;
    std::uint64_t want;
  } cases[] = {
      {"32: empty", Hash32BytesWithSeed({}, kHashTestSeed), 0x5BC18CC0},
      {"32: abc", Hash32BytesWithSeed(abc, kHashTestSeed), 0xDB359020},
      {"32: abc, seed 0", Hash32BytesWithSeed(abc, 0), 0x251E4793},
      // A whole sign-extended word in the tail.
      {"32: FF FF FF FF", Hash32BytesWithSeed(base::Bytes(4, 0xFF), 0), 0x09BC5267},
      // Exactly one block, then the empty tail: signed words throughout.
      {"32: twelve 0x80", Hash32BytesWithSeed(base::Bytes(12, 0x80), kHashTestSeed), 0xCA54067C},
      {"32: 00..07", Hash32BytesWithSeed(HashTestBytes({0, 1, 2, 3, 4, 5, 6, 7}), kHashTestSeed), 0xEE90EFC7},
      {"32: 11 bytes", Hash32BytesWithSeed(HashTestStridedBytes(11), kHashTestSeed), 0xEF863373},
      {"32: 12 bytes", Hash32BytesWithSeed(HashTestStridedBytes(12), kHashTestSeed), 0xCB4E0F9B},
      {"32: 13 bytes", Hash32BytesWithSeed(HashTestStridedBytes(13), kHashTestSeed), 0x66284B3D},
      {"64: empty", Hash64BytesWithSeed({}, 0), 0x089FB68F96649407},
      {"64: abc", Hash64BytesWithSeed(abc, 0), 0x7FDD80629C57FD61},
      {"64: 23 bytes", Hash64BytesWithSeed(HashTestStridedBytes(23), 0), 0xC2BF321117532B3F},
      {"64: 24 bytes", Hash64BytesWithSeed(HashTestStridedBytes(24), 0), 0x96A31DC19B0C3A92},
      {"64: 25 bytes", Hash64BytesWithSeed(HashTestStridedBytes(25), 0), 0xF0AF01B4037CAE7F},
      {"HashUInt32To32(0)", HashUInt32To32(0), 0x55AC0954},
      {"HashTo32 reserves all ones", HashTo32(0xFFFFFFFF), 0xFFFFFFFE},
      {"HashTo32 keeps the rest", HashTo32(0xFFFFFFFE), 0xFFFFFFFE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name << std::hex << ": got 0x" << c.got;
  }
}

// The 32-bit hash of `data` added to a stream in pieces of `piece` bytes.
std::uint32_t Hash32InPieces(base::ByteView data, std::size_t piece) {
  Hash32Stream h(kHashTestSeed);
  for (std::size_t at = 0; at < data.size(); at += piece) h.Add(data.subspan(at, std::min(piece, data.size() - at)));
  return h.Sum();
}

// Every length 0..49 (each tail size of both hashes, one and two blocks) against the independent
// transcription in testdata/seeded_hashes.py; the 32-bit hash also streamed in pieces that split
// blocks everywhere (1, 5, 11 bytes), match them (12) and straddle them (13).
TEST(SeededHashes, MatchPythonTranscriptionOverLengths) {
  const std::string script = std::string(HALVANE_SOURCE_DIR) +
                             "/src/rpc/observability/util/hash/testdata/seeded_hashes.py";
  const base::testutil::ChildRun python = base::testutil::RunChild({"/usr/bin/python3", script});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  std::istringstream lines(python.out);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    std::size_t n = 0;
    std::uint32_t want32 = 0;
    std::uint64_t want64 = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%zu %" SCNx32 " %" SCNx64, &n, &want32, &want64), 3) << line;
    const base::Bytes data = HashTestStridedBytes(n);
    EXPECT_EQ(Hash32BytesWithSeed(data, kHashTestSeed), want32) << "length " << n;
    EXPECT_EQ(Hash64BytesWithSeed(data, 0), want64) << "length " << n;
    for (const std::size_t piece : {1, 5, 11, 12, 13}) {
      EXPECT_EQ(Hash32InPieces(data, piece), want32) << "length " << n << " in pieces of " << piece;
    }
    ++seen;
  }
  EXPECT_EQ(seen, 50);
}

}  // namespace
}  // namespace rpc::observability::util::hash
