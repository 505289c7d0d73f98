// ReadFile: a test's whole read of a fixture or of a file a peer wrote.
//
// Test code.
#pragma once

#include <string>

namespace base::testutil {

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace base::testutil
