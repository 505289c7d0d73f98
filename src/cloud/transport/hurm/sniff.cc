/*
 * Finds a media type by comparing the start of the data with tables of byte patterns, where the
 * first row that fits decides. DetectContentType shortens the input once, and each later step sees
 * only that prefix. It goes through the tables with FirstMatch and Matches, uses small parsers for
 * the two formats that a fixed pattern cannot describe, and falls back to a scan for control
 * bytes. The tables are constants and the helpers only read, so no state is kept between calls.
 */
#include "cloud/transport/hurm/sniff.h"

#include <array>
#include <string_view>

namespace cloud::transport::hurm {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool IsWhitespace(std::uint8_t b) { return b == 0x09 || b == 0x0a || b == 0x0c || b == 0x0d || b == 0x20; }
bool IsTagTerminating(std::uint8_t b) { return b == 0x20 || b == 0x3e; }
// Tab, line feed, form feed, carriage return and escape (0x1b) are left out and so count as text.
// So does every byte from 0x7f up, which lets UTF-8 and other 8-bit text pass.
bool IsBinaryData(std::uint8_t b) {
  return b <= 0x08 || b == 0x0b || (b >= 0x0e && b <= 0x1a) || (b >= 0x1c && b <= 0x1f);
}

// One row of the signature tables. `mask` has the pattern's length (0xDF makes an ASCII
// letter match in either case, 0x00 matches any byte); empty means all 0xFF.
struct Signature {
  // Must be stored already masked, since only the data byte is masked before the comparison: "h"
  // (0x68) & 0xDF gives "H" (0x48), so a lower-case letter under that mask would never match.
  std::string_view pattern;
  std::string_view mask;
  bool skip_whitespace;
  bool tag_terminated;  // a space or ">" must follow the pattern
  std::string_view type;
};

bool Matches(const Signature& sig, Bytes data) {
  std::size_t s = 0;
  if (sig.skip_whitespace) {
    while (s < data.size() && IsWhitespace(data[s])) ++s;
  }
  // s never passes data.size(), so the subtraction cannot wrap.
  if (data.size() - s < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    std::uint8_t m = sig.mask.empty() ? 0xff : static_cast<std::uint8_t>(sig.mask[i]);
    if ((data[s + i] & m) != static_cast<std::uint8_t>(sig.pattern[i])) return false;
  }
  if (!sig.tag_terminated) return true;
  std::size_t after = s + sig.pattern.size();
  // Data that ends right after the pattern does not match. The check also keeps short tags from
  // claiming longer ones: "<br>" fails the "<B" row because "r" follows, and goes on to "<BR".
  return after < data.size() && IsTagTerminating(data[after]);
}

using namespace std::string_view_literals;

constexpr std::string_view kHTML = "text/html; charset=utf-8";
// An exact byte for "<", then letter masks; Tag cuts it to the pattern's length. A pattern longer
// than this string would get too short a mask, and Matches would read past its end. Digits cannot
// use it: "1" (0x31) & 0xDF is 0x11, which is why "<H1" has a row of its own.
constexpr std::string_view kLetterMasks = "\xff\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf";

// "<NAME" in either case, followed by a tag-terminating byte.
constexpr Signature Tag(std::string_view pattern) {
  return {pattern, kLetterMasks.substr(0, pattern.size()), true, true, kHTML};
}

// Markup, documents and byte-order marks, in the standard's order.
constexpr std::array kDocumentSignatures = {
    Signature{"<!DOCTYPE HTML", "\xff\xff\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xff\xdf\xdf\xdf\xdf"sv, true, true, kHTML},
    Tag("<HTML"), Tag("<HEAD"), Tag("<SCRIPT"), Tag("<IFRAME"),
    Signature{"<H1", "\xff\xdf\xff", true, true, kHTML},
    Tag("<DIV"), Tag("<FONT"), Tag("<TABLE"), Tag("<A"), Tag("<STYLE"), Tag("<TITLE"), Tag("<B"), Tag("<BODY"),
    Tag("<BR"), Tag("<P"),
    Signature{"<!--", "", true, true, kHTML},
    Signature{"<?xml", "", true, false, "text/xml; charset=utf-8"},
    Signature{"%PDF-", "", false, false, "application/pdf"},
    Signature{"%!PS-Adobe-", "", false, false, "application/postscript"},
    Signature{"\xfe\xff\x00\x00"sv, "\xff\xff\x00\x00"sv, false, false, "text/plain; charset=utf-16be"},
    Signature{"\xff\xfe\x00\x00"sv, "\xff\xff\x00\x00"sv, false, false, "text/plain; charset=utf-16le"},
    Signature{"\xef\xbb\xbf\x00"sv, "\xff\xff\xff\x00"sv, false, false, "text/plain; charset=utf-8"},
};

// Bytes 4 to 7 hold a size that differs from file to file, so they are ignored. Rows with a
// four-letter name after the size use the first 12 bytes.
constexpr std::string_view kRIFFMask = "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff"sv;

// Patterns containing \x00 need the sv suffix. Without it the view would stop at the first zero
// byte, and the icon patterns would become empty and match any data.
constexpr std::array kImageSignatures = {
    Signature{"\x00\x00\x01\x00"sv, "", false, false, "image/x-icon"},
    Signature{"\x00\x00\x02\x00"sv, "", false, false, "image/x-icon"},
    Signature{"BM", "", false, false, "image/bmp"},
    Signature{"GIF87a", "", false, false, "image/gif"},
    Signature{"GIF89a", "", false, false, "image/gif"},
    Signature{"RIFF\x00\x00\x00\x00WEBPVP"sv, kRIFFMask, false, false, "image/webp"},
    Signature{"\x89PNG\r\n\x1a\n", "", false, false, "image/png"},
    Signature{"\xff\xd8\xff", "", false, false, "image/jpeg"},
};

// The literals are split before "AIFF" and "AVI " because a hex escape takes in every hex digit
// that follows, and "A" is one.
constexpr std::array kAudioVideoSignatures = {
    Signature{"FORM\x00\x00\x00\x00" "AIFF"sv, kRIFFMask.substr(0, 12), false, false, "audio/aiff"},
    Signature{"ID3", "", false, false, "audio/mpeg"},
    Signature{"OggS\x00"sv, "", false, false, "application/ogg"},
    Signature{"MThd\x00\x00\x00\x06"sv, "", false, false, "audio/midi"},
    Signature{"RIFF\x00\x00\x00\x00" "AVI "sv, kRIFFMask.substr(0, 12), false, false, "video/avi"},
    Signature{"RIFF\x00\x00\x00\x00" "WAVE"sv, kRIFFMask.substr(0, 12), false, false, "audio/wave"},
};

// Formats built on zip share its first bytes and are reported as plain zip here.
constexpr std::array kArchiveSignatures = {
    Signature{"\x1f\x8b\x08", "", false, false, "application/x-gzip"},
    Signature{"PK\x03\x04", "", false, false, "application/zip"},
    Signature{"Rar!\x1a\x07\x00"sv, "", false, false, "application/x-rar-compressed"},
    Signature{"Rar!\x1a\x07\x01\x00"sv, "", false, false, "application/x-rar-compressed"},
};

// The result points into the table, which lives as long as the program; null means that no row
// fits.
template <std::size_t N>
const Signature* FirstMatch(const std::array<Signature, N>& table, Bytes data) {
  for (const Signature& sig : table) {
    if (Matches(sig, data)) return &sig;
  }
  return nullptr;
}

bool HasAt(Bytes data, std::size_t at, std::string_view text) {
  // Testing `at` first keeps the subtraction from wrapping when the position lies past the end.
  if (at > data.size() || data.size() - at < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (data[at + i] != static_cast<std::uint8_t>(text[i])) return false;
  }
  return true;
}

// An ISO base media file whose first box is "ftyp" naming an "mp4" brand.
bool IsMP4(Bytes data) {
  if (data.size() < 12) return false;
  const std::size_t box_size = std::size_t{data[0]} << 24 | std::size_t{data[1]} << 16 |
                               std::size_t{data[2]} << 8 | std::size_t{data[3]};
  // The size is big-endian and is compared with the shortened data, so a first box longer than
  // kSniffLength is never taken for MP4.
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (!HasAt(data, 4, "ftyp")) return false;
  if (HasAt(data, 8, "mp4")) return true;
  // Further brands follow every four bytes from 16; the four bytes at 12 are not a brand. A
  // 24-byte box has them at 16 and 20. Three letters are compared, so "mp41" and "mp42" both fit.
  for (std::size_t read = 16; read < box_size; read += 4) {
    if (HasAt(data, read, "mp4")) return true;
  }
  return false;
}

// The length of the EBML variable-size integer at `at`: one more than its leading zero bits.
std::size_t VintLength(Bytes data, std::size_t at) {
  // 0x84 has its top bit set and gives 1, 0x40 gives 2, and 0x00 stops at the limit of 8. A
  // position past the end gives 1.
  std::uint8_t mask = 0x80;
  std::size_t length = 1;
  while (length < 8 && at < data.size() && (data[at] & mask) == 0) {
    mask >>= 1;
    ++length;
  }
  return length;
}

// An EBML document whose DocType element (ID 0x4282), within the first 38 bytes, says "webm".
bool IsWebM(Bytes data) {
  if (!HasAt(data, 0, "\x1a\x45\xdf\xa3")) return false;
  for (std::size_t iter = 4; iter + 1 < data.size() && iter < 38; ++iter) {
    if (data[iter] != 0x42 || data[iter + 1] != 0x82) continue;
    iter += 2;
    if (iter >= data.size()) return false;
    // For 42 82 84 "webm", iter has moved past the two ID bytes to 84, and the one-byte length
    // takes it to the "w". The first DocType ID found decides; no later one is tried.
    iter += VintLength(data, iter);
    if (iter + 4 >= data.size()) return false;
    while (iter < data.size() && data[iter] == 0) ++iter;  // the value may be padded with zeros
    return HasAt(data, iter, "webm");
  }
  return false;
}

}  // namespace

std::string DetectContentType(std::span<const std::uint8_t> data) {
  if (data.size() > kSniffLength) data = data.first(kSniffLength);
  if (const Signature* sig = FirstMatch(kDocumentSignatures, data)) return std::string(sig->type);
  if (const Signature* sig = FirstMatch(kImageSignatures, data)) return std::string(sig->type);
  if (const Signature* sig = FirstMatch(kAudioVideoSignatures, data)) return std::string(sig->type);
  if (IsMP4(data)) return "video/mp4";
  if (IsWebM(data)) return "video/webm";
  if (const Signature* sig = FirstMatch(kArchiveSignatures, data)) return std::string(sig->type);
  // Has to come last, since most binary formats would fail it: the PNG signature alone contains
  // 0x1a.
  for (std::uint8_t b : data) {
    if (IsBinaryData(b)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace cloud::transport::hurm
