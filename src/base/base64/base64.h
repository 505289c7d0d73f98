// base::base64: Base64 encoding (RFC 4648) in the standard and the URL-safe alphabets, with or
// without padding. Thread-safe: pure functions.
#pragma once

#include <string>

#include "base/bytes.h"

namespace base::base64 {

enum class Alphabet { kStandard, kURL };

// The Base64 text of `data`; `pad` appends '=' up to a multiple of four characters.
std::string Encode(ByteView data, Alphabet alphabet = Alphabet::kStandard, bool pad = true);

}  // namespace base::base64
