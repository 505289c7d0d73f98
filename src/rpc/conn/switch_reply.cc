/*
 * Parses an HTTP/1.x response head into a code, a status text and a list of fields, and turns a
 * protocol-version value into a number. Reading goes from a five-byte prefix check through the
 * status line to a loop over the fields, which ends at the first empty line. A single HeadLines
 * serves the whole head, so its byte count includes the prefix. The version parser does no
 * reading; it works on a value the caller has already looked up.
 */
#include "rpc/conn/switch_reply.h"

#include <charconv>

#include "base/eof.h"
#include "base/format.h"
#include "base/strings.h"

namespace rpc {
namespace {

constexpr std::string_view kInitial = "reading initial server response: %s";
constexpr std::string_view kHead = "reading server HTTP response: %s";

// Empty input is refused, which is what makes "HTTP/1." and "HTTP/.0" invalid versions.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "HTTP/<digits>.<digits>".
bool ValidVersion(std::string_view proto) {
  if (!proto.starts_with("HTTP/")) return false;
  proto.remove_prefix(5);
  // The split is at the first dot, so "HTTP/1.0.1" leaves "0.1" on the right and fails the digit
  // check.
  const std::size_t dot = proto.find('.');
  return dot != std::string_view::npos && AllDigits(proto.substr(0, dot)) && AllDigits(proto.substr(dot + 1));
}

// The result is a view into the caller's text and must not outlive it.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Hands out the head's lines, reading no byte beyond the one that ends the current line and no
// more than kMaxReplyHeadLen bytes in all.
class HeadLines {
 public:
  explicit HeadLines(base::Reader& r) : r_(r) {}

  // One byte, failing with the read's own error.
  base::Result<char> Byte() {
    // Tested before the read, so at the limit no further byte is taken. A head of exactly 65536
    // bytes still passes, as its last newline is read while the count is 65535.
    if (used_ == kMaxReplyHeadLen) {
      return std::unexpected(base::Error(base::Sprintf("response head larger than %d bytes", kMaxReplyHeadLen)));
    }
    std::uint8_t b = 0;
    auto n = r_.Read(std::span(&b, 1));
    if (!n) return std::unexpected(n.error());
    ++used_;
    return static_cast<char>(b);
  }

  // The rest of the current line after `start`, without its "\n" or "\r\n". The end of the
  // stream inside a line is "unexpected EOF".
  base::Result<std::string> Line(std::string start = {}) {
    std::string line = std::move(start);
    for (;;) {
      auto b = Byte();
      if (!b) {
        // A line needs its newline, so a plain end of stream here means a cut head. The prefix
        // loop calls Byte directly and therefore still reports "EOF".
        if (base::Is(b.error(), base::kErrEOF)) return std::unexpected(base::Error(base::kErrUnexpectedEOF));
        return std::unexpected(b.error());
      }
      if (*b == '\n') break;
      line.push_back(*b);
    }
    // Only one "\r" right before the newline is dropped; any other stays in the text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  base::Reader& r_;
  std::size_t used_ = 0;
};

base::Error Malformed(std::string_view what, std::string_view text) {
  return base::Error(base::Sprintf(kHead, base::Sprintf("%s %q", what, text)));
}

}  // namespace

const std::string* switchReply::Find(std::string_view name) const {
  for (const auto& [k, v] : header) {
    if (k.size() == name.size() && base::AsciiLower(k) == base::AsciiLower(name)) return &v;
  }
  return nullptr;
}

base::Result<switchReply> readSwitchReply(base::Reader& r) {
  HeadLines lines(r);
  std::string first;
  // Taking five bytes instead of a line lets a peer that speaks something else be refused without
  // waiting for a newline that may never come.
  while (first.size() < 5) {
    auto b = lines.Byte();
    if (!b) return std::unexpected(base::Error(base::Sprintf(kInitial, b.error())));
    first.push_back(*b);
  }
  if (first != "HTTP/") return std::unexpected(base::Error("invalid server response: not Dremko, or ancient Dremko"));

  // The prefix goes back in so that the line, and any error quoting it, holds the full text.
  auto statusLine = lines.Line(std::move(first));
  if (!statusLine) return std::unexpected(base::Error(base::Sprintf(kHead, statusLine.error())));
  // The views below point into statusLine, which is why the status is copied into the reply.
  const std::string_view line = *statusLine;
  const std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return std::unexpected(Malformed("malformed HTTP response", line));
  const std::string_view proto = line.substr(0, sp);
  std::string_view status = line.substr(sp + 1);
  while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
  // Without a further space the code runs to the end, so a status line with no reason phrase is
  // accepted.
  const std::string_view code = status.substr(0, status.find(' '));
  // Three digits are required before the arithmetic below, which keeps the code within 0 to 999:
  // "404" gives 4 * 100 + 0 * 10 + 4. A line with both a bad code and a bad version reports the
  // code.
  if (code.size() != 3 || !AllDigits(code)) return std::unexpected(Malformed("malformed HTTP status code", code));
  if (!ValidVersion(proto)) return std::unexpected(Malformed("malformed HTTP version", proto));

  switchReply reply;
  reply.code = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  reply.status = std::string(status);
  for (;;) {
    auto field = lines.Line();
    if (!field) return std::unexpected(base::Error(base::Sprintf(kHead, field.error())));
    // Line has already dropped a "\r", so this ends the head for both "\n" and "\r\n" endings.
    if (field->empty()) return reply;
    const char lead = field->front();
    if (lead == ' ' || lead == '\t') {
      // An obsolete folded line continues the field before it.
      if (reply.header.empty()) return std::unexpected(Malformed("malformed MIME header initial line:", *field));
      std::string& value = reply.header.back().second;
      const std::string_view more = TrimBlanks(*field);
      // A fold of blanks alone adds nothing, and an empty value gets no leading space: "x"
      // followed by " y" becomes "x y".
      if (!more.empty()) value.append(value.empty() ? "" : " ").append(more);
      continue;
    }
    const std::size_t colon = field->find(':');
    // A missing colon yields an empty name here, so the substr calls stay in range. The check
    // below also refuses a blank before the colon, as in "A : x".
    const std::string_view name = std::string_view(*field).substr(0, colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
      return std::unexpected(Malformed("malformed MIME header line:", *field));
    }
    // Repeated names stay separate entries, and Find returns the earliest.
    reply.header.emplace_back(std::string(name), std::string(TrimBlanks(std::string_view(*field).substr(colon + 1))));
  }
}

base::Error xHalvaneRPCProtocolVersionError(std::string_view value) {
  return base::Error(base::Sprintf("bad %s: %q", kProtocolVersionHeader, value));
}

base::Result<std::int32_t> parseProtocolVersionResponse(std::string_view value, std::int32_t minimum,
                                                        std::int32_t sent) {
  // Requiring more than two characters guarantees that digits is not empty when front() is called
  // below.
  if (value.size() <= 2 || value[0] != '1' || value[1] != '.') {
    return std::unexpected(xHalvaneRPCProtocolVersionError(value));
  }
  std::string_view digits = value.substr(2);
  // A decimal integer with an optional sign that fits 64 bits, nothing else.
  const bool plus = digits.front() == '+';
  // std::from_chars takes a minus sign but no plus, so the plus is removed by hand.
  if (plus) digits.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // With the plus gone, "+-9" would parse as -9, hence the explicit test. Comparing end with the
  // end of the text refuses trailing characters such as the blank in "9 ".
  if (digits.empty() || (plus && digits.front() == '-') || ec != std::errc() ||
      end != digits.data() + digits.size()) {
    return std::unexpected(xHalvaneRPCProtocolVersionError(value));
  }
  // The range is checked on the 64-bit value, so 99999999999 is reported as too large instead of
  // being cut to 32 bits first.
  if (n < minimum) {
    return std::unexpected(base::Error(base::Sprintf("bad %s: %q interpreted as 1.%d below minimum of 1.%d",
                                                     kProtocolVersionHeader, value, n, minimum)));
  }
  if (n > sent) {
    return std::unexpected(base::Error(base::Sprintf("bad %s: %q interpreted as 1.%d larger than sent version 1.%d",
                                                     kProtocolVersionHeader, value, n, sent)));
  }
  // Lossless, since n now lies between two 32-bit bounds.
  return static_cast<std::int32_t>(n);
}

}  // namespace rpc
