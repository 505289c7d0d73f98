// The exact reads of the frame and authentication-message paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/reader.h"
#include "rpc/wire/message.h"

namespace rpc::internal {

// Reads exactly out.size() bytes: base::kErrEOF when the stream ends before the first,
// base::kErrUnexpectedEOF when it ends after some.
base::Error readFull(base::Reader& r, std::span<std::uint8_t> out);

// Reads `total` bytes into m.buf (made to hold exactly them), which starts at 64 KiB at most and
// doubles as bytes arrive, so an announced length costs no memory that the peer does not send.
base::Error readBody(base::Reader& r, message& m, std::size_t total);

}  // namespace rpc::internal
