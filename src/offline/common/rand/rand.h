// Random texts for the product's own code, drawn from the system's cryptographic random source.
//
// Thread-safe: pure functions over the system's random source.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace offline::common::rand {

// The characters CryptoString draws from: letters and digits without the look-alikes l, I, O,
// 0 and 1.
inline constexpr std::string_view kAlphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Fills the buffer with random bytes or says why it could not.
using ByteSource = std::function<base::Error(std::span<std::uint8_t>)>;

// The system's cryptographic random source (base::rand::SystemBytes); it needs no generator set
// up in the process, so a random text costs one system call. Fails with the system's error.
base::Error SystemRandom(std::span<std::uint8_t> out);

// `n` characters, each drawn independently and uniformly from kAlphabet. When the source
// fails, returns its error and no text.
base::Result<std::string> CryptoString(std::size_t n, const ByteSource& source = SystemRandom);

}  // namespace offline::common::rand
