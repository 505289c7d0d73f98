// The applied positions of a dark-launch evaluation that point outside its id list. They come
// from peers and are skipped; a peer may send thousands, so they are reported once per
// evaluation, as a count with the first of them, instead of a line each.
#pragma once

#include <cstdint>
#include <string>

#include <google/protobuf/repeated_field.h>

namespace privacy::internal {

struct InvalidPositions {
  int count = 0;
  std::int32_t first = 0;  // meaningful when count > 0
};

// The positions of `applied` that are negative or not below `ids`.
inline InvalidPositions FindInvalidPositions(const google::protobuf::RepeatedField<std::int32_t>& applied, int ids) {
  InvalidPositions found;
  for (const std::int32_t index : applied) {
    if (index >= 0 && index < ids) continue;
    if (found.count++ == 0) found.first = index;
  }
  return found;
}

// What follows the report of the first invalid position: " (and N more)" when there are N more,
// else nothing.
inline std::string MoreInvalidPositions(const InvalidPositions& found) {
  return found.count > 1 ? " (and " + std::to_string(found.count - 1) + " more)" : "";
}

}  // namespace privacy::internal
