// Hex text read back into bytes (HexEncode in format.h writes it).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace base {

// The bytes that pairs of hex digits (either case) spell; blanks and ':' between bytes, the
// forms test vectors and openssl print, are skipped. Nothing for any other byte or a lone digit.
std::optional<std::vector<std::uint8_t>> HexDecode(std::string_view hex);

}  // namespace base
