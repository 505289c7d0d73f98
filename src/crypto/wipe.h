// Overwriting secrets in memory with zeros in a way the compiler may not drop.
//
// Pure functions on the caller's memory; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/bytes.h"

namespace crypto {

// Zeroes every byte of `data`.
void Wipe(std::span<std::uint8_t> data);
// Zeroes the whole of `data` (its size, not its capacity) and then empties it.
void Wipe(base::Bytes& data);
void Wipe(std::string& data);

}  // namespace crypto
