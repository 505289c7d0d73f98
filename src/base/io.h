// The shared sentinel errors of input/output and of the operating-system layer, beside
// kErrEOF and kErrUnexpectedEOF (base/eof.h). Callers recognise them with base::Is.
#pragma once

#include "base/eof.h"
#include "base/error.h"

namespace base {

inline constexpr Sentinel kErrClosedPipe{"io: read/write on closed pipe"};
inline constexpr Sentinel kErrNoProgress{"multiple Read calls return no data or error"};
inline constexpr Sentinel kErrShortBuffer{"short buffer"};
inline constexpr Sentinel kErrShortWrite{"short write"};

// The operating-system layer's own sentinels.
inline constexpr Sentinel kErrInvalid{"invalid argument"};
inline constexpr Sentinel kErrPermission{"permission denied"};
inline constexpr Sentinel kErrExist{"file already exists"};
inline constexpr Sentinel kErrNotExist{"file does not exist"};

}  // namespace base
