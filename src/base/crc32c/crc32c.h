// CRC-32C (Castagnoli, reflected polynomial 0x82f63b78), the checksum object storage keeps for
// every object and record files keep for every record. Values follow the usual convention: the
// register starts at all ones and the result is inverted, so "123456789" gives 0xe3069283 and
// the empty input gives 0.
//
// Pure functions; any thread. Uses the processor's CRC32 instruction when it has one and a
// table otherwise (built on first use).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace base::crc32c {

// The CRC of the bytes so far extended by `data`: Extend(Extend(0, a), b) == Value(a + b).
std::uint32_t Extend(std::uint32_t crc, std::span<const std::uint8_t> data);
inline std::uint32_t Extend(std::uint32_t crc, std::string_view data) {
  return Extend(crc, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Extend by the table alone, whatever the processor offers (for checks of one form by the other).
std::uint32_t ExtendPortable(std::uint32_t crc, std::span<const std::uint8_t> data);

inline std::uint32_t Value(std::span<const std::uint8_t> data) { return Extend(0, data); }
inline std::uint32_t Value(std::string_view data) { return Extend(0, data); }

}  // namespace base::crc32c
