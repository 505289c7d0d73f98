/*
 * Maps canonical codes to their enum names and error texts through one table that is indexed by
 * the code itself. Both lookups ask IsCanonicalCode first, which keeps negative and large values,
 * and the gap from 17 to 19, away from the table.
 */
#include "base/status/code.h"

#include <array>

namespace base::status {
namespace {

struct CodeEntry {
  std::string_view name;
  std::string_view error_text;
};

// The position is the code, so the rows must stay in enum order. The three blank rows stand for 17
// to 19 and put code 20 on the last row.
constexpr std::array<CodeEntry, 21> kCodes = {{
    {"OK", ""},
    {"CANCELLED", "canceled"},
    {"UNKNOWN", "unknown"},
    {"INVALID_ARGUMENT", "invalid argument"},
    {"DEADLINE_EXCEEDED", "deadline exceeded"},
    {"NOT_FOUND", "not found"},
    {"ALREADY_EXISTS", "already exists"},
    {"PERMISSION_DENIED", "permission denied"},
    {"RESOURCE_EXHAUSTED", "resource exhausted"},
    {"FAILED_PRECONDITION", "failed precondition"},
    {"ABORTED", "aborted"},
    {"OUT_OF_RANGE", "out of range"},
    {"UNIMPLEMENTED", "unimplemented"},
    {"INTERNAL", "internal"},
    {"UNAVAILABLE", "unavailable"},
    {"DATA_LOSS", "data loss"},
    {"UNAUTHENTICATED", "unauthenticated"},
    {"", ""},
    {"", ""},
    {"", ""},
    {"DO_NOT_USE_RESERVED_FOR_FUTURE_EXPANSION_USE_DEFAULT_IN_SWITCH_INSTEAD_", ""},
}};

}  // namespace

bool IsCanonicalCode(Code code) {
  return (code >= 0 && code <= kUnauthenticated) || code == kReservedForFutureExpansion;
}

std::string CodeString(Code code) {
  if (!IsCanonicalCode(code)) return std::to_string(code);
  return std::string(kCodes[static_cast<std::size_t>(code)].name);
}

std::string_view CanonicalErrorText(Code code) {
  if (!IsCanonicalCode(code)) return {};
  return kCodes[static_cast<std::size_t>(code)].error_text;
}

}  // namespace base::status
