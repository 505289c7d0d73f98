// Small shared routines of the credentials library: the HTTP client and request routine of token
// requests with their body limit, project and quota-project look-up, fixed property values, the
// regional access boundary record and the resource name of a service account.
//
// Pure functions and immutable values; any thread. The environment is read at each call.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cloud/auth/property.h"
#include "cloud/platform/http/client.h"

namespace cloud::auth::internal {

// Every response body the library reads is cut at this many bytes, without an error.
inline constexpr std::size_t kMaxBodySize = 1 << 20;

// How long one token request may take, whole, on the clients this library builds for them: the
// deployment's token_request_timeout.
base::Duration TokenRequestTimeout();

// A new HTTP client for token requests: a transport of its own (a pool apart, the default
// settings) and TokenRequestTimeout() per request.
std::shared_ptr<const platform::http::Client> DefaultClient();

// A response whose body has been read (at most kMaxBodySize bytes) and closed.
struct RequestResult {
  // Its body stream is closed.
  platform::http::Response response;
  std::string body;
};
// Sends `req` through `client` and reads the body; the body is always closed, and what lies
// beyond kMaxBodySize is dropped silently. A transport or read error is returned unchanged.
base::Result<RequestResult> DoRequest(const platform::http::Client& client, const platform::http::Request& req);

// Reads `body` to its end, keeping at most kMaxBodySize bytes. Does not close it.
base::Result<std::string> ReadAll(platform::http::Body& body);

// The project: `value` when not empty, else HALVANE_CLOUD_PROJECT when not empty, else the
// credentials document's "project_id" when not empty, else its "project". A document that does
// not decode gives "".
std::string GetProjectID(std::string_view json, std::string_view value);
// The quota project: `value` when not empty, else HALVANE_CLOUD_QUOTA_PROJECT when not empty,
// else the document's "quota_project_id". A document that does not decode gives "".
std::string GetQuotaProject(std::string_view json, std::string_view value);

// A property with a fixed value; never fails.
class StaticProperty final : public CredentialsPropertyProvider {
 public:
  explicit StaticProperty(std::string value) : value_(std::move(value)) {}
  base::Result<std::string> GetProperty(const base::ContextPtr&) const override { return value_; }

 private:
  std::string value_;
};

// The locations credentials may be used from, and the same in the form sent to servers.
struct RegionalAccessBoundaryData {
  std::vector<std::string> Locations;
  std::string EncodedLocations;

  // The value of the boundary header: EncodedLocations, or nothing when it is empty.
  std::optional<std::string> RegionalAccessBoundaryHeader() const;
};
RegionalAccessBoundaryData NewRegionalAccessBoundaryData(const std::vector<std::string>& locations,
                                                         std::string encoded);

// "projects/-/serviceAccounts/<name>", for an account's e-mail address or unique id.
std::string FormatIAMServiceAccountResource(std::string_view name);

}  // namespace cloud::auth::internal
