// The runtime version stamp that cloud clients put into their API-client header (as the value
// of the "hvx-go" key): the runtime's version text normalised as hurm::NormalizeVersion does,
// with a pre-release part kept behind a single "-" and "" for a text of neither known form.
//
// Thread-safe: computed on the first call, never changed afterwards.
#pragma once

#include <string>

#include "cloud/transport/hurm/version.h"

namespace cloud::transport::cloudlib {

inline constexpr hurm::VersionRules kVersionStampRules{.on_mismatch = "", .always_dash_pre_release = false};

// The stamp of the deployment's runtime version text.
const std::string& RuntimeVersion();

}  // namespace cloud::transport::cloudlib
