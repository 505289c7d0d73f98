// The object store's naming rules, for names that come from outside the product (for example
// from a peer over the network) and must be checked before the product reads anything by them.
//
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "base/error.h"

namespace cloud::storage {

// A bucket name: 3 to 63 characters (up to 222 when dotted, each dot-separated part at most
// 63) of lower-case letters, digits, '-', '_' and '.', starting and ending with a letter or a
// digit. The empty name gives "storage: bucket name is empty".
base::Error ValidateBucketName(std::string_view name);

// An object name: 1 to 1024 bytes of valid UTF-8 without control characters, and no
// "/"-separated segment that is "." or "..".
base::Error ValidateObjectName(std::string_view name);

}  // namespace cloud::storage
