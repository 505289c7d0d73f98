// The head of an HTTP answer (status line and header fields), read from the lines that libcurl's
// header callback hands over one at a time. Interim 1xx heads (other than 101) are skipped, an
// obsolete folded line continues the field before it, and the head ends at its empty line.
// Field values come out as RFC 9110 (section 5.5) asks of a recipient: each CR, LF or NUL in one
// is replaced by a space.
//
// Not thread-safe: one reader per transfer, fed from the thread that runs the transfer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/platform/http/header.h"

namespace cloud::platform::http {

struct ResponseHead {
  // The status line's three-digit code (fewer digits when the line had fewer; 0 for none).
  int status = 0;
  // "HTTP/1.1", "HTTP/2.0", "HTTP/3.0", ...
  std::string proto;
  Header header;
  // The Content-Length field as a plain decimal below 10^18; -1 when absent or not one.
  std::int64_t content_length = -1;
};

class ResponseHeadReader {
 public:
  // Takes the next line of the head, with or without its line end. Returns true when the line
  // ended a final head (status 101, or 200 and above), which Take then hands out; the reader is
  // ready for another head after that.
  bool AddLine(std::string_view line);

  // The head that AddLine completed last.
  ResponseHead Take() { return std::move(done_); }

 private:
  ResponseHead pending_;          // the head being read
  std::string last_header_name_;  // the field a folded line continues; "" when none
  ResponseHead done_;
};

}  // namespace cloud::platform::http
