// Feeds an arbitrary tracking tag (the stats tags a peer sends) to its parser. The tags without
// empty values are those kept with them, minus the empty ones; no tag has an empty key; and the
// tags written back as a tracking tag parse to the same tags.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "debug/talvex/tracking_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace talvex = debug::talvex;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<talvex::Tag> kept = talvex::ParseTrackingTag(text, talvex::EmptyValues::kKeep, talvex::Warnings::kLog);
  const std::vector<talvex::Tag> dropped =
      talvex::ParseTrackingTag(text, talvex::EmptyValues::kDrop, talvex::Warnings::kNone);

  std::vector<talvex::Tag> non_empty;
  std::ranges::copy_if(kept, std::back_inserter(non_empty), [](const talvex::Tag& t) { return !t.Value.empty(); });
  if (dropped != non_empty) std::abort();

  std::string again;
  for (const talvex::Tag& tag : kept) {
    if (tag.Key.empty()) std::abort();
    talvex::AppendTrackingEntry(again, tag.Key, tag.Value);
  }
  if (talvex::ParseTrackingTag(again, talvex::EmptyValues::kKeep, talvex::Warnings::kNone) != kept) std::abort();
  return 0;
}
