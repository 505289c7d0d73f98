// The protocol-buffer runtime's missing-extension error under a stable name of its own; what
// base::status::Status::GetExtension returns for an extension that is not there.
#pragma once

#include "base/error.h"

namespace base::protolegacyextension {

inline constexpr Sentinel kErrMissingExtension{"proto: missing extension"};

}  // namespace base::protolegacyextension
