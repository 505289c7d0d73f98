// The API-client header: the "x-hlvn-api-client" value that names the libraries and versions a
// client is built with, as "key/value" pairs separated by single spaces.
//
// Thread-safe: pure functions.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace cloud::transport::hurm {

// This call library's own version, sent under the key "hurm".
inline constexpr std::string_view kVersion = "2.24.0";

// The pairs (key, value, key, value, ...) as "key/value key/value"; no pairs give "".
// REQUIRES: an even number of texts; an odd one ends the process (Panic) with
// "hurm.Header: odd argument count".
std::string XHlvnHeader(std::span<const std::string_view> keyval);
std::string XHlvnHeader(std::span<const std::string> keyval);
std::string XHlvnHeader(std::initializer_list<std::string_view> keyval);

}  // namespace cloud::transport::hurm
