/*
 * Tests a name's length and letters first, then lets its first two letters decide which length is
 * right.
 */
#include "host/validation/validation.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/strings.h"

namespace host::validation {
namespace {

constexpr std::array<std::string_view, 7> kReservedCodes = {"dc", "lc", "nc", "pn", "tz", "vi", "yu"};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool IsValidClusterName(std::string_view name) {
  const bool length_ok = name.size() == 2 || (name.size() >= 6 && name.size() <= 10);
  if (!length_ok || !std::all_of(name.begin(), name.end(), IsAsciiLetter)) return false;
  const std::string prefix = base::AsciiLower(name.substr(0, 2));
  // This prefix is valid at both lengths, so it is settled before the reserved codes.
  if (prefix == "xx") return true;
  const bool reserved = std::find(kReservedCodes.begin(), kReservedCodes.end(), prefix) != kReservedCodes.end();
  // A reserved code swaps the rule: dc fails and dcabcd passes, while ab passes and abcdef fails.
  return reserved ? name.size() != 2 : name.size() == 2;
}

}  // namespace host::validation
