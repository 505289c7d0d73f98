// The runtime version as the API-client headers report it (the value of the "hvx-go" key),
// normalised from a version text of the form <prefix>1.<minor>[.<patch>][<pre-release>][ words]
// or "devel +<revision> words".
//
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace cloud::transport::hurm {

// Where the callers' forms of the normalisation differ.
struct VersionRules {
  // The result for a text that is neither a release of `prefix` nor a development build.
  std::string_view on_mismatch = "UNKNOWN";
  // A pre-release part that begins with "-" gets another "-" before it (normally it is kept
  // as it is).
  bool always_dash_pre_release = false;
};

// The normalised version: a development build gives its revision word; a release gives
// <1.minor.patch> (".0" added where the patch or the minor is missing) followed by "-" and the
// pre-release part, if any. Everything from the first white space on is dropped.
// REQUIRES: `prefix` is the runtime's two-letter release prefix.
std::string NormalizeVersion(std::string_view text, std::string_view prefix, VersionRules rules = {});

// NormalizeVersion of the deployment's runtime version text and prefix with the default rules,
// computed on the first call.
const std::string& RuntimeVersion();

}  // namespace cloud::transport::hurm
