// Switches of experimental features, read once from the environment.
//
// A feature NAME is on when the environment holds HALVANE_SDK_GO_EXPERIMENTAL_NAME or
// HALVANE_SDK_GO_NAME with the value "true" in any letter case. Prefixes and names are compared
// with case. The environment is scanned on the first call (concurrent first calls wait for that
// one scan); later changes to it have no effect.
//
// Thread-safe.
#pragma once

#include <string_view>

namespace cloud::transport::hurm {

// Names asked for: "METRICS", "TRACING", "LOGGING".
bool IsFeatureEnabled(std::string_view name);

}  // namespace cloud::transport::hurm
