// Gunzip: inflates a whole gzip stream (RFC 1952) held in memory, such as a blob built into the
// program by halvane_embed_blob(... GZIP).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base::gunzip {

// The bytes that the single gzip member `stream` holds. Fails, with zlib's reason where it gives
// one, when the stream is not gzip, is corrupt or cut short, is followed by other bytes, or would
// inflate to more than `max_size` bytes (checked as it inflates, so a small stream cannot make a
// large allocation).
base::Result<std::string> Gunzip(std::string_view stream, std::size_t max_size);

}  // namespace base::gunzip
