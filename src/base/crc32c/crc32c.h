// CRC-32C (Castagnoli, reflected polynomial 0x82f63b78), the checksum object storage keeps for
// every object and record files keep for every record. Values follow the usual convention: the
// register starts at all ones and the result is inverted, so "123456789" gives 0xe3069283 and
// the empty input gives 0.
//
// Pure functions; any thread. With the processor's CRC32 instruction: ISA-L's crc32_iscsi (at
// memory speed; libisal.so.2, opened on the first long input, or linked in on Windows), or one
// chain of the instruction for inputs too short to gain from ISA-L's interleaving and wherever
// ISA-L cannot be opened; without the instruction, a table (built on first use).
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

// Which form Extend uses for long inputs on this machine: "isa-l", "instruction loop" or
// "table" (opens ISA-L if it was not yet).
std::string_view Implementation();

inline std::uint32_t Value(std::span<const std::uint8_t> data) { return Extend(0, data); }
inline std::uint32_t Value(std::string_view data) { return Extend(0, data); }

}  // namespace base::crc32c
