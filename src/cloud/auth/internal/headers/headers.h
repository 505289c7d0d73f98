// Writing an access token into an outgoing call: SetAuthHeader into the header fields of an HTTP
// request, SetAuthMetadata into the metadata of a gRPC call. Both also write the regional access
// boundary ("x-allowed-locations") when the token carries a boundary provider.
//
// A token carries a boundary provider as a
// std::shared_ptr<const RegionalAccessBoundaryProvider> stored under
// kRegionalAccessBoundaryProviderKey in its Metadata; a value of any other type there means no
// boundary. Neither routine fails. Any thread; the request or map written belongs to the caller.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "cloud/auth/token.h"
#include "cloud/platform/http/request.h"

namespace cloud::auth::internal::headers {

inline constexpr std::string_view kRegionalAccessBoundaryProviderKey = "regionalaccessboundary.ProviderKey";

// Gives the boundary header's value for a call to `target` (a URL or an endpoint) made with
// `token`; "" means none.
class RegionalAccessBoundaryProvider {
 public:
  virtual ~RegionalAccessBoundaryProvider() = default;
  virtual std::string GetHeaderValue(const base::ContextPtr& ctx, std::string_view target, const Token& token) const = 0;
};

// Sets "Authorization" to the token's type ("Bearer" when empty), a blank and its value,
// replacing any earlier value; and "X-Allowed-Locations" to the boundary provider's answer for
// the request's URL under the request's context, when it answers something.
void SetAuthHeader(const Token& token, platform::http::Request& req);

// The same for gRPC call metadata, whose keys are lower case: "authorization" and
// "x-allowed-locations", the boundary asked for `endpoint` under `ctx`.
void SetAuthMetadata(const base::ContextPtr& ctx, const Token& token, std::string_view endpoint,
                     std::map<std::string, std::string>& metadata);

}  // namespace cloud::auth::internal::headers
