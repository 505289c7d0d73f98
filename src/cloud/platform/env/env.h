// env: the environment switches of the cloud libraries, read at each call.
//
// Thread-safe as far as the C library's getenv is: not beside a thread that changes the
// environment.
#pragma once

#include <optional>
#include <string_view>

namespace cloud::platform::env {

// The switch's truth value: "1", "t", "T", "TRUE", "true", "True" are true and "0", "f", "F",
// "FALSE", "false", "False" false. Unset, empty or any other text is no value.
std::optional<bool> LookupBool(const char* name);

}  // namespace cloud::platform::env
