/*
 * Exchanges a caller's authority for a token of another service account by POSTing JSON to IAM.
 * Options::Token asks for an access token and authenticates with a token from its source provider,
 * while IDTokenIAMOptions::Token asks for an ID token and relies on its client to authenticate.
 * Both build an ordered JSON body, log the request and response, turn a status outside 200 to 299
 * into an error with a redacted body, and hand the answer to a parser that yields an auth::Token.
 * The remaining function reads the account's e-mail address out of an impersonation URL.
 */
#include "cloud/auth/credentials/impersonate/impersonate.h"

#include <array>
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/clock.h"
#include "base/format.h"
#include "cloud/auth/internal/headers/headers.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/transport/hurm/internallog/http_values.h"
#include "cloud/transport/hurm/internallog/internallog.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::auth::credentials::impersonate {
namespace {

namespace http = platform::http;
namespace internallog = transport::hurm::internallog;
namespace strictjson = platform::strictjson;
namespace walltime = platform::walltime;

// Used when TokenLifetimeSeconds is 0.
constexpr std::int64_t kDefaultLifetimeSeconds = 3600;

nlohmann::ordered_json StringList(const std::vector<std::string>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const std::string& s : items) list.push_back(s);
  return list;
}

// The client to send with: the given one, or a new default one.
std::shared_ptr<const http::Client> ClientOf(const std::shared_ptr<const http::Client>& client) {
  return client ? client : internal::DefaultClient();
}

// The response's members `names`, as texts; the decoding error otherwise.
template <std::size_t N>
base::Result<std::array<std::string, N>> DecodeAnswer(std::string_view body, const std::array<std::string_view, N>& names) {
  auto doc = strictjson::Document::Parse(body);
  if (!doc) return std::unexpected(doc.error());
  // Valid JSON of another kind, such as an array, is refused here, before members are looked up.
  if (doc->root().kind() != strictjson::Kind::kObject) {
    return std::unexpected(strictjson::UnmarshalTypeError(doc->root(), "", "object"));
  }
  std::array<std::string, N> out;
  strictjson::Reader r(doc->root());
  // The reader's error is checked once after the loop, so out is returned only when no read has
  // failed.
  for (std::size_t i = 0; i < N; ++i) r.String(names[i], out[i]);
  if (base::Error err = r.Err()) return std::unexpected(std::move(err));
  return out;
}

}  // namespace

// The expiry is the server's own expireTime. A token whose time cannot be parsed is refused rather
// than returned without an expiry.
base::Result<auth::Token> ParseAccessTokenAnswer(std::string_view body) {
  auto answer = DecodeAnswer<2>(body, {"accessToken", "expireTime"});
  if (!answer) return base::Fail(base::Errorf("credentials: unable to parse response: %w", answer.error()));
  auto expiry = walltime::ParseRFC3339((*answer)[1]);
  if (!expiry) return base::Fail(base::Errorf("credentials: unable to parse expiry: %w", expiry.error()));
  return auth::Token{.Value = std::move((*answer)[0]), .Type = "Bearer", .Expiry = *expiry};
}

// Only the token is read from the answer, so the expiry is set to one hour after now. With now at
// 12:00:00 it is 13:00:00, and a cache with a margin of 225 seconds treats the token as expired
// from 12:56:15.
base::Result<auth::Token> ParseIDTokenAnswer(std::string_view body, const walltime::Time& now) {
  auto answer = DecodeAnswer<1>(body, {"token"});
  if (!answer) return base::Fail(base::Errorf("impersonate: unable to parse response: %w", answer.error()));
  return auth::Token{.Value = std::move((*answer)[0]), .Expiry = now.Add(std::chrono::hours(1))};
}

// An empty Error means that the options are usable. The token source is checked first, so it is
// the one reported when both are missing.
base::Error Options::Validate() const {
  if (!Tp) return base::Error("credentials: missing required 'source_credentials' field in impersonated credentials");
  if (URL.empty()) {
    return base::Error("credentials: missing required 'service_account_impersonation_url' field in impersonated credentials");
  }
  return {};
}

base::Result<auth::Token> Options::Token(const base::ContextPtr& ctx) const {
  const internallog::LoggerPtr logger = internallog::New(Logger);
  // 0 becomes "3600s" and 900 becomes "900s".
  const std::string lifetime = TokenLifetimeSeconds == 0
                                   ? base::Sprintf("%ds", kDefaultLifetimeSeconds)
                                   : base::Sprintf("%ds", TokenLifetimeSeconds);
  // The ordered type writes members as they are inserted: delegates, lifetime, scope. Empty lists
  // are left out, not sent as [].
  nlohmann::ordered_json req_body = nlohmann::ordered_json::object();
  if (!Delegates.empty()) req_body["delegates"] = StringList(Delegates);
  req_body["lifetime"] = lifetime;
  if (!Scopes.empty()) req_body["scope"] = StringList(Scopes);
  std::string body = strictjson::Write(req_body);

  auto req = http::NewRequest(ctx, "POST", URL, body);
  if (!req) return base::Fail(base::Errorf("credentials: unable to create impersonation request: %w", req.error()));
  req->header.Set("Content-Type", "application/json");
  // Guards the dereference below. With Tp null, Validate returns its first error, so this never
  // wraps an empty one.
  if (!Tp) return base::Fail(Validate());
  auto source = Tp->Token(ctx);
  // The source's error is passed on without a prefix, unlike the request and response errors
  // around it.
  if (!source) return std::unexpected(source.error());
  internal::headers::SetAuthHeader(*source, *req);

  logger->Debug(ctx, "impersonated token request", {{"request", internallog::HTTPRequest(&*req, body)}});
  auto result = internal::DoRequest(*ClientOf(Client), *req);
  if (!result) return base::Fail(base::Errorf("credentials: unable to generate access token: %w", result.error()));
  logger->Debug(ctx, "impersonated token response",
                {{"response", internallog::HTTPResponse(&result->response, result->body)}});
  const int status = result->response.status_code;
  if (status < 200 || status > 299) {
    return base::Fail(base::Errorf("credentials: status code %d: %s", status, internallog::Redact(result->body)));
  }
  return ParseAccessTokenAnswer(result->body);
}

// No Authorization header is set here, so Client has to authenticate the call itself.
base::Result<auth::Token> IDTokenIAMOptions::Token(const base::ContextPtr& ctx) const {
  const internallog::LoggerPtr logger = internallog::New(Logger);
  std::string universe_domain = deployment::Get().default_universe_domain;
  if (UniverseDomain) {
    // Resolved on each call, before the URL is built; a failed lookup ends the call with nothing
    // sent, instead of falling back to the default domain.
    auto ud = UniverseDomain->GetProperty(ctx);
    if (!ud) return std::unexpected(ud.error());
    universe_domain = std::move(*ud);
  }
  const std::string endpoint =
      "https://" + deployment::FillUniverseDomain(deployment::Get().iam_credentials_host_template, universe_domain);
  const std::string url =
      base::Sprintf("%s/v1/%s:generateIdToken", endpoint, internal::FormatIAMServiceAccountResource(ServiceAccountEmail));

  nlohmann::ordered_json req_body = nlohmann::ordered_json::object();
  req_body["audience"] = Audience;
  req_body["includeEmail"] = IncludeEmail;
  if (!Delegates.empty()) req_body["delegates"] = StringList(Delegates);
  std::string body = strictjson::Write(req_body);

  auto req = http::NewRequest(ctx, "POST", url, body);
  if (!req) return base::Fail(base::Errorf("impersonate: unable to create request: %w", req.error()));
  req->header.Set("Content-Type", "application/json");

  logger->Debug(ctx, "impersonated idtoken request", {{"request", internallog::HTTPRequest(&*req, body)}});
  auto result = internal::DoRequest(*ClientOf(Client), *req);
  if (!result) return base::Fail(base::Errorf("impersonate: unable to generate ID token: %w", result.error()));
  logger->Debug(ctx, "impersonated idtoken response",
                {{"response", internallog::HTTPResponse(&result->response, result->body)}});
  const int status = result->response.status_code;
  if (status < 200 || status > 299) {
    return base::Fail(base::Errorf("impersonate: status code %d: %s", status, internallog::Redact(result->body)));
  }
  // The clock is read after the response has arrived, so the assumed hour runs from then.
  return ParseIDTokenAnswer(result->body, walltime::Time::FromTimePoint(base::RealClock()->Now()));
}

base::Result<std::string> ExtractServiceAccountEmail(std::string_view url) {
  static const RE2* const pattern = new RE2("serviceAccounts/(.+?):generateAccessToken");
  std::string email;
  if (!RE2::PartialMatch(url, *pattern, &email)) {
    return base::Fail(base::Errorf("credentials: invalid impersonation URL format: %s", url));
  }
  return email;
}

}  // namespace cloud::auth::credentials::impersonate
