#include "base/crc32c/crc32c.h"

#include <isa-l/crc.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace base::crc32c {
namespace {

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t (*f)(std::size_t)) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = f(i);
  return v;
}

// The check value of the Castagnoli CRC and the examples of RFC 3720, appendix B.4.
TEST(Crc32cTest, KnownValues) {
  const std::uint8_t pdu[48] = {0x01, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
                                0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x18, 0x28, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    std::uint32_t want;
  } cases[] = {
      {"empty", {}, 0},
      {"123456789", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xe3069283},
      {"32 zeros", Bytes(32, [](std::size_t) -> std::uint8_t { return 0; }), 0x8a9136aa},
      {"32 ones", Bytes(32, [](std::size_t) -> std::uint8_t { return 0xff; }), 0x62a8ab43},
      {"incrementing", Bytes(32, [](std::size_t i) { return static_cast<std::uint8_t>(i); }), 0x46dd794e},
      {"decrementing", Bytes(32, [](std::size_t i) { return static_cast<std::uint8_t>(31 - i); }), 0x113fdb5c},
      {"iSCSI read PDU", std::vector<std::uint8_t>(pdu, pdu + 48), 0xd9963a56},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Value(c.data), c.want) << c.name;
    EXPECT_EQ(ExtendPortable(0, c.data), c.want) << c.name;
  }
}

// Folding piece by piece at every split point gives the whole value, in both forms and as
// ISA-L's crc32_iscsi computes it (which keeps the register inverted).
TEST(Crc32cTest, PiecewiseMatchesWholeAndIsal) {
  std::mt19937 rng(7);
  for (std::size_t n : {1u, 7u, 8u, 9u, 63u, 64u, 1000u, 4099u}) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::uint32_t whole = Value(data);
    EXPECT_EQ(whole, ~crc32_iscsi(data.data(), static_cast<int>(n), 0xffffffff)) << n;
    EXPECT_EQ(whole, ExtendPortable(0, data)) << n;
    for (std::size_t split = 0; split <= n; split += (n > 100 ? 97 : 1)) {
      const std::span<const std::uint8_t> all(data);
      EXPECT_EQ(Extend(Extend(0, all.first(split)), all.subspan(split)), whole) << n << " at " << split;
      EXPECT_EQ(ExtendPortable(ExtendPortable(0, all.first(split)), all.subspan(split)), whole) << n << " at " << split;
    }
  }
}

// ISA-L is installed wherever the project builds (scripts/install-deps); failing to open it would
// silently leave long inputs at a fifth of the speed.
TEST(Crc32cTest, LongInputsGoThroughIsal) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("sse4.2")) {
    EXPECT_EQ(Implementation(), "isa-l");
  }
#endif
}

// Every start within a cache line and lengths on both sides of the switch between the short
// loop and ISA-L (and of ISA-L's own block sizes) give the table's value.
TEST(Crc32cTest, UnalignedStartsAndLengthsMatchTable) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> data(70000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const std::span<const std::uint8_t> all(data);
  for (std::size_t start = 0; start < 64; ++start) {
    for (std::size_t n : {0u, 1u, 15u, 127u, 128u, 129u, 255u, 256u, 257u, 1023u, 4096u, 4097u, 65537u}) {
      const auto piece = all.subspan(start, n);
      EXPECT_EQ(Value(piece), ExtendPortable(0, piece)) << "start " << start << " length " << n;
      EXPECT_EQ(Extend(0x12345678, piece), ExtendPortable(0x12345678, piece)) << "start " << start << " length " << n;
    }
  }
}

}  // namespace
}  // namespace base::crc32c
