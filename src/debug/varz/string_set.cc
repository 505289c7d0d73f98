/*
 * Parses and prints a comma-separated set. Set builds the new members aside and stores them in one
 * step, so no half-parsed list is ever stored.
 */
#include "debug/varz/string_set.h"

namespace debug::varz {

base::Error StringSet::Set(std::string_view text) {
  std::set<std::string, std::less<>> members;
  if (!text.empty()) {
    for (std::size_t start = 0;;) {
      const std::size_t comma = text.find(',', start);
      members.emplace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  members_.Store(std::move(members));
  return base::Error();
}

std::string StringSet::String() const {
  std::string out;
  // A flag is needed because `out` stays empty after an empty first member: "" and "a" print as
  // ",a".
  bool first = true;
  for (const std::string& member : members_.Load()) {
    if (!first) out.push_back(',');
    first = false;
    out.append(member);
  }
  return out;
}

bool StringSet::Contains(std::string_view member) const { return members_.Load().contains(member); }

bool StringSet::Empty() const { return members_.Load().empty(); }

}  // namespace debug::varz
