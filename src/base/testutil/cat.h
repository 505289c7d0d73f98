// Cat: byte strings joined, for tests that build a wire form from its parts.
//
// Test code.
#pragma once

#include <initializer_list>

#include "base/bytes.h"

namespace base::testutil {

// The parts one after the other.
base::Bytes Cat(std::initializer_list<base::ByteView> parts);

}  // namespace base::testutil
