// base::base64: Base64 encoding (RFC 4648) in the standard and the URL-safe alphabets, with or
// without padding, and strict decoding of either form. Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace base::base64 {

enum class Alphabet { kStandard, kURL };

// The Base64 text of `data`; `pad` appends '=' up to a multiple of four characters.
std::string Encode(ByteView data, Alphabet alphabet = Alphabet::kStandard, bool pad = true);

// The bytes of Base64 `text`. Only the canonical form is accepted, so each byte string has
// exactly one accepted text: zero unused bits and no characters outside the alphabet (no
// whitespace); with `pad`, a length that is a multiple of four and '=' only as the last one or
// two characters; without, no '=' at all and a length that leaves no single character over.
Result<Bytes> Decode(std::string_view text, Alphabet alphabet = Alphabet::kStandard, bool pad = true);

}  // namespace base::base64
