#include "rpc/observability/util/hash/hash.h"

#include <gtest/gtest.h>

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

struct Hash32KnownCase {
  const char* name;
  base::Bytes data;
  std::uint32_t seed;
  std::uint32_t want;
};

TEST(Hash32BytesWithSeed, KnownValues) {
  const Hash32KnownCase cases[] = {
      {"empty", {}, kHashTestSeed, 0x5BC18CC0},
      {"abc", base::ToBytes("abc"), kHashTestSeed, 0xDB359020},
      {"abc seed 0", base::ToBytes("abc"), 0, 0x251E4793},
      // A whole sign-extended word in the tail.
      {"FF FF FF FF", base::Bytes(4, 0xFF), 0, 0x09BC5267},
      // Exactly one block, then the empty tail.
      {"twelve 0x80", base::Bytes(12, 0x80), kHashTestSeed, 0xCA54067C},
      {"00..07", {0, 1, 2, 3, 4, 5, 6, 7}, kHashTestSeed, 0xEE90EFC7},
      {"11 bytes", HashTestStridedBytes(11), kHashTestSeed, 0xEF863373},
      {"12 bytes", HashTestStridedBytes(12), kHashTestSeed, 0xCB4E0F9B},
      {"13 bytes", HashTestStridedBytes(13), kHashTestSeed, 0x66284B3D},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hash32BytesWithSeed(c.data, c.seed), c.want) << c.name;
  }
}

struct Hash64KnownCase {
  const char* name;
  base::Bytes data;
  std::uint64_t want;
};

TEST(Hash64BytesWithSeed, KnownValues) {
  const Hash64KnownCase cases[] = {
      {"empty", {}, 0x089FB68F96649407},
      {"abc", base::ToBytes("abc"), 0x7FDD80629C57FD61},
      {"23 bytes", HashTestStridedBytes(23), 0xC2BF321117532B3F},
      {"24 bytes", HashTestStridedBytes(24), 0x96A31DC19B0C3A92},
      {"25 bytes", HashTestStridedBytes(25), 0xF0AF01B4037CAE7F},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hash64BytesWithSeed(c.data, 0), c.want) << c.name;
  }
}

TEST(NumberHashes, KnownValuesAndReservedValue) {
  EXPECT_EQ(HashUInt32To32(0), 0x55AC0954u);
  EXPECT_EQ(HashTo32(0xFFFFFFFF), 0xFFFFFFFEu);
  EXPECT_EQ(HashTo32(0xFFFFFFFE), 0xFFFFFFFEu);
  EXPECT_EQ(HashTo32(0), 0u);
}

// Every length 0..49 (each tail size of both hashes, one and two blocks) against the independent
// transcription in testdata/seeded_hashes.py.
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
    ++seen;
  }
  EXPECT_EQ(seen, 50);
}

}  // namespace
}  // namespace rpc::observability::util::hash
