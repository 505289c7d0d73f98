// base::status::Code: a status code, and the canonical codes that every space maps onto.
//
// Thread-safe: constants and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base::status {

// A code within an error space; 0 means success in every space.
using Code = std::int64_t;

// The canonical codes (the values of util.error.Code).
inline constexpr Code kOk = 0;
inline constexpr Code kCancelled = 1;
inline constexpr Code kUnknown = 2;
inline constexpr Code kInvalidArgument = 3;
inline constexpr Code kDeadlineExceeded = 4;
inline constexpr Code kNotFound = 5;
inline constexpr Code kAlreadyExists = 6;
inline constexpr Code kPermissionDenied = 7;
inline constexpr Code kResourceExhausted = 8;
inline constexpr Code kFailedPrecondition = 9;
inline constexpr Code kAborted = 10;
inline constexpr Code kOutOfRange = 11;
inline constexpr Code kUnimplemented = 12;
inline constexpr Code kInternal = 13;
inline constexpr Code kUnavailable = 14;
inline constexpr Code kDataLoss = 15;
inline constexpr Code kUnauthenticated = 16;
// A member of the enum that no status should carry; still a known canonical code.
inline constexpr Code kReservedForFutureExpansion = 20;

// True for 0 to 16 and 20: the values of the canonical enum.
bool IsCanonicalCode(Code code);

// The enum name ("NOT_FOUND"), or the decimal number for a value the enum lacks.
std::string CodeString(Code code);

// The text of a canonical-code error ("not found", "canceled"); empty for 0, 20 and values the
// table lacks.
std::string_view CanonicalErrorText(Code code);

}  // namespace base::status
