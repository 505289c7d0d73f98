// The sorted union of two repeated numeric fields, the rule that several privacy-context merges
// share for lists of enumeration values and ids.
#pragma once

#include <algorithm>

#include <google/protobuf/repeated_field.h>

namespace privacy::internal {

// Appends `more` to `into`, sorts `into` ascending and drops repeated values.
// REQUIRES: `into` and `more` are different fields.
template <class T>
void SortedUnion(google::protobuf::RepeatedField<T>& into, const google::protobuf::RepeatedField<T>& more) {
  into.Add(more.begin(), more.end());
  std::sort(into.begin(), into.end());
  into.Truncate(static_cast<int>(std::unique(into.begin(), into.end()) - into.begin()));
}

}  // namespace privacy::internal
