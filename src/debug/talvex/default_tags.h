// The value of the -talvex_default_tags option: tags added to every handle made from a context
// that has none, written "K1:V1|K2:V2|...".
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/flag/value.h"
#include "debug/talvex/tracking_tag.h"

namespace debug::talvex {

// The keys the default tags may not set.
const std::set<std::string, std::less<>>& ReservedKeys();

class DefaultTagsValue final : public base::flag::Value {
 public:
  // Parts without ":" or with an empty key are dropped; a reserved key refuses the whole text
  // ("-talvex_default_tags: tag <key> must not be set") and keeps the previous value; the last
  // "cidc" pair alone is kept; the pairs are stored sorted by key.
  base::Error Set(std::string_view text) override;
  // The text last set.
  std::string String() const override;
  std::any Get() const override { return String(); }

  // The parsed tags, sorted by key.
  std::shared_ptr<const std::vector<Tag>> tags() const;

 private:
  mutable std::mutex mu_;
  std::string text_;                                                     // guarded by mu_
  std::shared_ptr<const std::vector<Tag>> tags_ = std::make_shared<std::vector<Tag>>();  // guarded by mu_
};

// The process-wide value behind -talvex_default_tags.
const std::shared_ptr<DefaultTagsValue>& DefaultTags();

}  // namespace debug::talvex
