/*
 * Converts between lists of tags and the delimited tracking-tag string. ParseTrackingTag goes from
 * one 0x02 to the next, skips entries that don't split into one key and one value, and sanitises
 * the rest. AppendTrackingEntry writes the same form without checks, so its caller must keep the
 * two marker bytes out of key and value, for example by sanitising them first.
 */
#include "debug/talvex/tracking_tag.h"

#include <algorithm>
#include <chrono>

#include "base/log/log.h"
#include "base/rate/sometimes.h"
#include "debug/talvex/rate_limits.h"
#include "debug/talvex/sanitize.h"

namespace debug::talvex {
namespace {

constexpr char kEntryStart = '\x02';
constexpr char kValueStart = '\x03';
constexpr std::size_t kQuotedMax = 256;

std::string_view Clip(std::string_view peer_text) { return peer_text.substr(0, kQuotedMax); }

// Returning early for kNone leaves the shared one-per-second allowance to callers that do log.
template <class... A>
void Warn(Warnings warnings, base::log::FormatAt format, const A&... args) {
  if (warnings == Warnings::kNone) return;
  MalformedTagWarnings().Do([&] { base::log::Warningf(format, args...); });
}

}  // namespace

std::vector<Tag> ParseTrackingTag(std::string_view text, EmptyValues empty, Warnings warnings) {
  std::vector<Tag> tags;
  if (text.empty()) return tags;
  const std::size_t first = text.find(kEntryStart);
  if (first == std::string_view::npos) {
    Warn(warnings, "talvex: malformed tracking tag: %q", Clip(text));
    return tags;
  }
  if (first > 0) Warn(warnings, "talvex: malformed tracking tag: %q", Clip(text));
  std::string_view rest = text.substr(first + 1);
  tags.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), kEntryStart)) + 1);
  while (true) {
    const std::size_t end = rest.find(kEntryStart);
    const std::string_view entry = rest.substr(0, end);
    const std::size_t sep = entry.find(kValueStart);
    if (entry.empty()) {
      Warn(warnings, "talvex: empty tracking tag in %q", Clip(text));
    } else if (sep == std::string_view::npos || entry.find(kValueStart, sep + 1) != std::string_view::npos) {
      Warn(warnings, "talvex: skipping invalid tag: %q", Clip(entry));
    } else {
      std::string key = SanitizeKey(entry.substr(0, sep));
      const std::string_view value = entry.substr(sep + 1);
      // Sanitising replaces characters but never removes them, so a key is empty only when it
      // arrived empty.
      if (!key.empty() && !(value.empty() && empty == EmptyValues::kDrop)) {
        tags.push_back({std::move(key), SanitizeValue(value)});
      }
    }
    // A 0x02 at the very end leaves an empty rest, which the next pass reports as an empty entry.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return tags;
}

void AppendTrackingEntry(std::string& out, std::string_view key, std::string_view value) {
  out.push_back(kEntryStart);
  out.append(key);
  out.push_back(kValueStart);
  out.append(value);
}

}  // namespace debug::talvex
