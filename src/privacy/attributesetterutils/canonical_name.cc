/*
 * Replaces the parts of a job name that look like generated hex with '%', so that names differing
 * just in such parts become equal. The name is cut at '-', '_' and '.', and each segment is masked
 * in place, so length and separators stay as they were.
 */
#include <algorithm>

#include "privacy/attributesetterutils/attributesetterutils.h"

namespace privacy::attributesetterutils {
namespace {

constexpr std::size_t kMinMaskedRun = 4;
constexpr std::size_t kMaxMaskedRun = 16;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool IsSeparator(char c) { return c == '-' || c == '_' || c == '.'; }

void MaskSegment(std::string& name, std::size_t begin, std::size_t end) {
  std::size_t run = 0;
  while (run < end - begin && IsLowerHex(name[end - 1 - run])) ++run;
  const auto first = name.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto last = name.begin() + static_cast<std::ptrdiff_t>(end);
  // An all-hex segment with a digit among its first two characters is masked whole at any length:
  // "a1" becomes "%%", while "add" stays.
  if (run == end - begin) {
    const auto digit = std::find_if(first, last, [](char c) { return c >= '0' && c <= '9'; });
    if (digit != last && digit - first <= 1) {
      std::fill(first, last, '%');
      return;
    }
  }
  // Letters a to f before the digits count too: "job12ab" becomes "jo%%%%%". A longer tail loses
  // its last 16 characters.
  if (run >= kMinMaskedRun) std::fill(last - static_cast<std::ptrdiff_t>(std::min(run, kMaxMaskedRun)), last, '%');
}

}  // namespace

std::string CanonicalizeCollectionNameToLogicalName(std::string_view job) {
  std::string name(job);
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      MaskSegment(name, begin, i);
      begin = i + 1;
    }
  }
  return name;
}

}  // namespace privacy::attributesetterutils
