// DetectContentType: the media type of data judged by its first bytes, by the WHATWG MIME
// Sniffing Standard's rules for a resource of unknown type (HTML, XML and PDF included): the
// markup and document signatures, byte-order marks, images, audio and video (MP4 and WebM by
// their containers' algorithms), archives, and finally text against binary.
//
// Thread-safe: a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace cloud::transport::hurm {

// At most this many leading bytes are looked at.
inline constexpr std::size_t kSniffLength = 512;

// Never empty: "application/octet-stream" when nothing matches and the data holds binary
// bytes. Text types carry their character set ("text/html; charset=utf-8"); empty data is
// text. (MP3 frames without an ID3 tag are not recognised.)
std::string DetectContentType(std::span<const std::uint8_t> data);

}  // namespace cloud::transport::hurm
