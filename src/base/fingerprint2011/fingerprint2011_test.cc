#include "base/fingerprint2011/fingerprint2011.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "base/format.h"
#include "base/murmur/murmur.h"
#include "base/testutil/child.h"

namespace base::fingerprint2011 {
namespace {

ByteView View(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The buffer that testdata/reference.py builds.
Bytes ReferenceBuffer() {
  Bytes out;
  std::uint32_t state = 0x2545F491;
  for (int i = 0; i < 300; ++i) {
    state = state * 1103515245u + 12345u;
    out.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  return out;
}

TEST(Fingerprint2011, ReferenceValue) {
  EXPECT_EQ(Hash(View("abc")), 0x004f3187e3175983ULL);
}

// Every length from 0 to 300 (the short, middle and long paths and every tail size) against
// an independent transcription in Python.
TEST(Fingerprint2011, MatchesPythonTranscriptionOverLengths) {
  const std::string script = std::string(HALVANE_SOURCE_DIR) + "/src/base/fingerprint2011/testdata/reference.py";
  const testutil::ChildRun python = testutil::RunChild({"/usr/bin/python3", script});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  const std::string& out = python.out;

  const Bytes data = ReferenceBuffer();
  std::istringstream lines(out);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    std::size_t n = 0;
    unsigned long long fp = 0, mm = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%zu %llx %llx", &n, &fp, &mm), 3) << line;
    ASSERT_EQ(n, count);
    ByteView prefix(data.data(), n);
    EXPECT_EQ(Hash(prefix), fp) << "length " << n;
    EXPECT_EQ(murmur::Hash64WithSeed(prefix, n * 0x9e3779b97f4a7c15ULL), mm) << "length " << n;
    ++count;
  }
  EXPECT_EQ(count, 301u);
}

TEST(Fingerprint2011, EightAndNineBytesTakeTheLastWordDifferently) {
  // With 8 bytes the last word is K0, not the only word again: a 9-byte input that repeats
  // the first byte at the end must not collide with the 8-byte one.
  EXPECT_NE(Hash(View("abcdefgh")), Hash(View("abcdefgha")));
  EXPECT_NE(Hash(View("")), Hash(View(std::string_view("\0", 1))));
}

TEST(Murmur, KnownAnswers) {
  // The empty input with seed 0 hashes to 0 (every step keeps zero).
  EXPECT_EQ(murmur::Hash64WithSeed({}, 0), 0u);
  EXPECT_NE(murmur::Hash64WithSeed(View("abc"), 1), murmur::Hash64WithSeed(View("abc"), 2));
}

}  // namespace
}  // namespace base::fingerprint2011
