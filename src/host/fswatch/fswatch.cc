/*
 * Builds the text for a mask of operation bits from one table, whose order fixes the output order;
 * bits outside the table are ignored.
 */
#include "host/fswatch/fswatch.h"

#include <utility>

namespace host::fswatch {

std::string OpString(std::uint32_t op) {
  static constexpr std::pair<Op, std::string_view> kNames[] = {
      {kCreate, "CREATE"}, {kWrite, "WRITE"}, {kRemove, "REMOVE"}, {kRename, "RENAME"}, {kChmod, "CHMOD"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (!(op & bit)) continue;
    if (!out.empty()) out += "|";
    out += name;
  }
  return out;
}

}  // namespace host::fswatch
