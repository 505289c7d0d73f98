/*
 * Parses the default-tags text into a sorted, immutable tag list that readers share. Set builds
 * the whole list before it takes the lock, so a refused text changes nothing, and tags() hands out
 * a shared pointer that stays valid when a later Set installs another list.
 */
#include "debug/talvex/default_tags.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/strings.h"

namespace debug::talvex {

const std::set<std::string, std::less<>>& ReservedKeys() {
  static const auto* keys =
      new std::set<std::string, std::less<>>{"originator", "caller", "method", "cid", "TalvexInternal"};
  return *keys;
}

base::Error DefaultTagsValue::Set(std::string_view text) {
  std::vector<Tag> pairs;
  std::optional<Tag> criticality;
  std::string_view rest = text;
  while (true) {
    const std::size_t bar = rest.find('|');
    // With no bar left, find gives npos and substr takes all the rest as the last part.
    const std::string_view part = rest.substr(0, bar);
    // Only the first colon splits, so "a:y:z" gives key a and value y:z.
    const std::size_t colon = part.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      Tag tag{std::string(part.substr(0, colon)), std::string(part.substr(colon + 1))};
      if (ReservedKeys().contains(tag.Key)) {
        return base::Error(base::Sprintf("-talvex_default_tags: tag %s must not be set", tag.Key));
      }
      // cidc is held aside and overwritten, so "cidc:1|cidc:2" leaves only 2; other keys may
      // repeat.
      if (tag.Key == "cidc") {
        criticality = std::move(tag);
      } else {
        pairs.push_back(std::move(tag));
      }
    }
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  if (criticality) pairs.push_back(std::move(*criticality));
  // The sort is stable, so repeated keys keep their order in the text: "k:1|k:2" stays 1, then 2.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Tag& a, const Tag& b) { return a.Key < b.Key; });
  std::lock_guard lock(mu_);
  text_ = std::string(text);
  tags_ = std::make_shared<const std::vector<Tag>>(std::move(pairs));
  return {};
}

std::string DefaultTagsValue::String() const {
  std::lock_guard lock(mu_);
  return text_;
}

std::shared_ptr<const std::vector<Tag>> DefaultTagsValue::tags() const {
  std::lock_guard lock(mu_);
  return tags_;
}

const std::shared_ptr<DefaultTagsValue>& DefaultTags() {
  static const auto* value = new std::shared_ptr<DefaultTagsValue>(std::make_shared<DefaultTagsValue>());
  return *value;
}

}  // namespace debug::talvex
