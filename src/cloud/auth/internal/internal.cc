/*
 * Gathers what token requests and credentials look-ups have in common. DoRequest sends a request
 * and takes its body through ReadAll, which applies the size limit. The project look-ups try the
 * explicit value, then the environment, and parse the credentials document only when both are
 * empty.
 */
#include "cloud/auth/internal/internal.h"

#include <array>
#include <chrono>

#include "base/env.h"
#include "base/format.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/strictjson/strictjson.h"

namespace cloud::auth::internal {
namespace {

namespace http = platform::http;
namespace strictjson = platform::strictjson;

// Reads the named text members of a credentials document; nothing when it does not decode or a
// member is not a text.
template <std::size_t N>
std::optional<std::array<std::string, N>> ReadMembers(std::string_view json, const std::array<std::string_view, N>& names) {
  // An empty text means that no document was given; it ends like one that does not decode.
  if (json.empty()) return std::nullopt;
  auto doc = strictjson::Document::Parse(json);
  if (!doc) return std::nullopt;
  std::array<std::string, N> out;
  strictjson::Reader r(doc->root());
  // The reader's error is checked once, after all names are read, so one member of a wrong type
  // voids the whole result: {"project_id": 7, "project": "p"} gives nothing, not "p".
  for (std::size_t i = 0; i < N; ++i) r.String(names[i], out[i]);
  if (r.Err()) return std::nullopt;
  return out;
}

}  // namespace

base::Duration TokenRequestTimeout() { return deployment::Get().token_request_timeout; }

std::shared_ptr<const http::Client> DefaultClient() {
  // The clone keeps this client's connections apart from those of the default transport and of
  // other clients made here.
  return std::make_shared<const http::Client>(http::DefaultTransport()->Clone(), TokenRequestTimeout());
}

base::Result<RequestResult> DoRequest(const http::Client& client, const http::Request& req) {
  auto resp = client.Do(req);
  if (!resp) return base::Fail(resp.error());
  // The read's outcome is examined only after the close, so that a failed read closes the body
  // too.
  auto body = internal::ReadAll(*resp->body);
  (void)resp->body->Close();
  if (!body) return base::Fail(body.error());
  return RequestResult{*std::move(resp), *std::move(body)};
}

base::Result<std::string> ReadAll(http::Body& body) { return http::ReadAll(body, kMaxBodySize); }

std::string GetProjectID(std::string_view json, std::string_view value) {
  if (!value.empty()) return std::string(value);
  if (std::string env = base::Getenv("HALVANE_CLOUD_PROJECT"); !env.empty()) return env;
  auto members = ReadMembers<2>(json, {"project_id", "project"});
  if (!members) return "";
  // An absent and an empty "project_id" look the same here; both fall through to "project".
  return !(*members)[0].empty() ? (*members)[0] : (*members)[1];
}

std::string GetQuotaProject(std::string_view json, std::string_view value) {
  if (!value.empty()) return std::string(value);
  if (std::string env = base::Getenv("HALVANE_CLOUD_QUOTA_PROJECT"); !env.empty()) return env;
  auto members = ReadMembers<1>(json, {"quota_project_id"});
  return members ? (*members)[0] : "";
}

std::optional<std::string> RegionalAccessBoundaryData::RegionalAccessBoundaryHeader() const {
  if (EncodedLocations.empty()) return std::nullopt;
  return EncodedLocations;
}

RegionalAccessBoundaryData NewRegionalAccessBoundaryData(const std::vector<std::string>& locations,
                                                         std::string encoded) {
  return RegionalAccessBoundaryData{locations, std::move(encoded)};
}

std::string FormatIAMServiceAccountResource(std::string_view name) {
  return base::Sprintf("projects/-/serviceAccounts/%s", name);
}

}  // namespace cloud::auth::internal
