// The tracking-tag form of a set of stats tags: zero or more entries, each the byte 0x02, the
// key, the byte 0x03 and the value. An entry with an empty value marks its key as removed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace debug::talvex {

struct Tag {
  std::string Key;
  std::string Value;
  bool operator==(const Tag&) const = default;
};

enum class EmptyValues { kKeep, kDrop };
enum class Warnings { kLog, kNone };

// The tags of `text` in order, duplicates kept, each pair sanitised; a pair whose key is empty
// is dropped. Malformed parts are skipped and, with Warnings::kLog, reported as warnings
// ("talvex: malformed tracking tag: %q", "talvex: empty tracking tag in %q",
// "talvex: skipping invalid tag: %q"); the quoted peer text is cut to 256 bytes and the
// warnings are limited to one a second.
std::vector<Tag> ParseTrackingTag(std::string_view text, EmptyValues empty, Warnings warnings);

// Appends one entry (key and value as given) to `out`.
void AppendTrackingEntry(std::string& out, std::string_view key, std::string_view value);

}  // namespace debug::talvex
