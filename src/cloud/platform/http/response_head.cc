/*
 * Turns header lines into a finished head by gathering them in a pending one. A status line starts
 * the pending head afresh, field lines add to it, and folded lines extend the field named last.
 * The empty line either leaves an interim head for the next status line to discard, or computes
 * the content length and moves the head out for Take, which must run before another head completes
 * and replaces it.
 */
#include "cloud/platform/http/response_head.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace cloud::platform::http {
namespace {

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// `value` with each CR, LF and NUL replaced by a space.
std::string FieldValue(std::string_view value) {
  std::string out(value);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  return out;
}

std::int64_t ContentLength(const Header& header) {
  const std::string cl = header.Get("Content-Length");
  // Fewer than 19 digits fit in an int64, so from_chars cannot overflow; signs, spaces and lists
  // such as "5, 5" give -1.
  if (cl.empty() || cl.size() >= 19 || !std::all_of(cl.begin(), cl.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  std::int64_t n = -1;
  std::from_chars(cl.data(), cl.data() + cl.size(), n);
  return n;
}

}  // namespace

bool ResponseHeadReader::AddLine(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 200"
    pending_ = ResponseHead();
    last_header_name_.clear();
    std::string_view rest = line.substr(5);
    const std::size_t space = rest.find(' ');
    const std::string_view version = rest.substr(0, space);
    pending_.proto = version == "2" || version == "2.0" ? "HTTP/2.0"
                     : version == "3"                    ? "HTTP/3.0"
                                                         : "HTTP/" + FieldValue(TrimLine(version));
    if (space != std::string_view::npos) {
      // At most three characters after the space count: "200 OK" builds 2, 20, 200, while "abc"
      // stops at once and leaves 0.
      for (char c : rest.substr(space + 1, 3)) {
        if (c < '0' || c > '9') break;
        pending_.status = pending_.status * 10 + (c - '0');
      }
    }
    return false;
  }
  // Keeps front() below from being called on an empty view.
  if (line.empty()) return false;
  if (line == "\r\n" || line == "\n") {
    // An interim 1xx answer: wait for the final one.
    if (pending_.status < 200 && pending_.status != 101) return false;
    pending_.content_length = ContentLength(pending_.header);
    done_ = std::exchange(pending_, ResponseHead());
    last_header_name_.clear();
    return true;
  }
  // Tested before the colon search, so that a continuation containing ":" is not taken for a new
  // field.
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field.
    if (last_header_name_.empty()) return false;
    std::vector<std::string> values = pending_.header.Values(last_header_name_);
    if (values.empty()) return false;
    values.back() += " " + FieldValue(TrimLine(line));
    pending_.header.SetValues(last_header_name_, std::move(values));
    return false;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string name = FieldValue(TrimLine(line.substr(0, colon)));
  pending_.header.Add(name, FieldValue(TrimLine(line.substr(colon + 1))));
  last_header_name_ = std::move(name);
  return false;
}

}  // namespace cloud::platform::http
