// base::fingerprint2011: the maker's 64-bit fingerprint of a byte string, used to turn names
// and configuration texts into compact keys. Thread-safe: a pure function; reads its input in
// place and allocates nothing.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace base::fingerprint2011 {

// The fingerprint of `data`; never 0 or 1.
std::uint64_t Hash(ByteView data);

}  // namespace base::fingerprint2011
