// Small UTF-8 routines shared by formatting, logging and parsers of outside text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// Decodes the first code point: (code point, length in bytes), or nullopt when the text
// does not start with a valid, shortest-form UTF-8 sequence (surrogates are invalid).
std::optional<std::pair<char32_t, std::size_t>> DecodeUtf8(std::string_view text);

// The length of the first sequence, counting an invalid byte as one (1 for an empty text).
std::size_t Utf8SequenceLength(std::string_view text);

// The number of code points, counting each invalid byte as one.
std::size_t Utf8Count(std::string_view text);

// The longest prefix holding at most `count` code points.
std::string_view Utf8Prefix(std::string_view text, std::size_t count);

// True when the whole text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value past U+10FFFF).
void AppendUtf8(std::string& out, char32_t rune);

}  // namespace base
