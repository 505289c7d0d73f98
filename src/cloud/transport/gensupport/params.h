// The query parameters and header fields of one generated JSON API call: URLParams with the
// call options applied by SetOptions, and the request's header map built by SetHeaders, which
// also names this library and the runtime in the API-client header.
//
// URLParams is a plain value owned by the call that builds it; the functions are pure. Any
// thread.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/platform/http/header.h"
#include "cloud/platform/url/url.h"
#include "cloud/transport/halvaneapi/halvaneapi.h"
#include "cloud/transport/hurm/version.h"

namespace cloud::transport::gensupport {

// This library's version, sent under the key "hkvw" of the API-client header.
inline constexpr std::string_view kVersion = "0.292.0";

// How the runtime version token is derived: "" for a version text of no known form, and a
// pre-release part that begins with "-" gets another "-" before it.
inline constexpr hurm::VersionRules kGoVerRules{.on_mismatch = "", .always_dash_pre_release = true};
// The runtime version token of the API-client header, computed on the first call.
const std::string& goVer();

// Query parameters: each name with its values in order.
class URLParams {
 public:
  // The first value of `name`; "" when it has none.
  std::string Get(std::string_view name) const;
  // Replaces the values of `name` with `value`.
  void Set(std::string_view name, std::string_view value);
  // Replaces the values of `name` with `values` (none removes the name).
  void SetMulti(std::string_view name, const std::vector<std::string>& values);
  // "name=value&...": names in ascending byte order, each name's values in order, both escaped
  // for a URL query (blank as "+"); "" for no values.
  std::string Encode() const;

 private:
  platform::url::Values values_;
};

using CallOptionPtr = std::shared_ptr<const halvaneapi::CallOption>;

// Applies `opts` in order: a MultiCallOption replaces its name's values with all of its own,
// any other option replaces its name's values with its one value; so a later option for a name
// overrides an earlier one.
void SetOptions(URLParams& params, std::span<const CallOptionPtr> opts);

// The header map of a request, each step replacing what an earlier one set under the same name:
//   1. "X-Hlvn-Api-Client" = "hvx-go/<goVer()> hkvw/<kVersion>";
//   2. each (key, value) pair of `keyvals`, in order;
//   3. "User-Agent" = `user_agent`, also when it is empty;
//   4. "Content-Type" = `content_type`, unless it is empty;
//   5. every field of `user_headers` with all its values.
// REQUIRES: `keyvals` holds pairs (an odd last key is ignored).
platform::http::Header SetHeaders(std::string_view user_agent, std::string_view content_type,
                                  const platform::http::Header& user_headers,
                                  std::span<const std::string_view> keyvals);
platform::http::Header SetHeaders(std::string_view user_agent, std::string_view content_type,
                                  const platform::http::Header& user_headers,
                                  std::initializer_list<std::string_view> keyvals = {});

}  // namespace cloud::transport::gensupport
