// The end-of-input errors of every binary decoder: kErrEOF when not one byte of a field was
// left, kErrUnexpectedEOF when only part of it was. Callers recognise them with base::Is.
#pragma once

#include "base/error.h"

namespace base {

inline constexpr Sentinel kErrEOF{"EOF"};
inline constexpr Sentinel kErrUnexpectedEOF{"unexpected EOF"};

}  // namespace base
