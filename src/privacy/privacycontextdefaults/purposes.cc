/*
 * Picks which of a configuration's two purpose lists counts, and removes repeats from a purpose
 * list without reordering it.
 */
#include "privacy/privacycontextdefaults/purposes.h"

#include <set>

namespace privacy::privacycontextdefaults {

std::vector<int> ProcessingPurposeMutable(const PrivacyContextDefaultConfig& config) {
  if (config.approved_processing_purposes().empty()) {
    return std::vector<int>(config.processing_purpose().begin(), config.processing_purpose().end());
  }
  std::vector<int> purposes;
  purposes.reserve(config.approved_processing_purposes_size());
  for (const auto& attribute : config.approved_processing_purposes()) purposes.push_back(attribute.processing_purpose());
  return purposes;
}

void DedupKeepingFirst(google::protobuf::RepeatedField<int>& list) {
  std::set<int> seen;
  int kept = 0;
  for (const int value : list) {
    // Writing over the front is safe for the loop because kept never passes the position being
    // read: [5, 3, 5, 2] becomes [5, 3, 2, 2], then is cut to three.
    if (seen.insert(value).second) list.Set(kept++, value);
  }
  list.Truncate(kept);
}

}  // namespace privacy::privacycontextdefaults
