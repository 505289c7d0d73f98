/*
 * Builds and sends the form POSTs of the token-exchange and refresh-token grants and decodes the
 * JSON answer. ExchangeToken and RefreshAccessToken only fill in their form; doRequest then adds
 * the client credentials, sends the request, checks the status and passes the body to
 * ParseTokenResponse. Credentials have to go in before the form is encoded, since they may be form
 * fields. Failures come back as errors with a "credentials: " prefix, and nothing is kept between
 * calls.
 */
#include "cloud/auth/credentials/stsexchange/stsexchange.h"

#include <cmath>
#include <utility>

#include "base/base64/base64.h"
#include "base/format.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/transport/hurm/internallog/http_values.h"
#include "cloud/transport/hurm/internallog/internallog.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::auth::credentials::stsexchange {
namespace {

namespace http = platform::http;
namespace internallog = transport::hurm::internallog;
namespace strictjson = platform::strictjson;
namespace url = platform::url;

constexpr std::string_view kUnmarshalFailed = "credentials: failed to unmarshal response body from Secure Token Server";

// A number JSON cannot hold (NaN, an infinity) anywhere in `v`, as its text; "" when none.
std::string UnsupportedNumber(const nlohmann::json& v) {
  // Only floating-point values can be NaN or infinite; integers need no check.
  if (v.is_number_float() && !std::isfinite(v.get<double>())) {
    const double d = v.get<double>();
    return std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
  }
  if (v.is_structured()) {
    // Goes depth first through arrays and object values and stops at the first hit: {"a": [1,
    // NaN]} gives "NaN".
    for (const auto& e : v) {
      std::string bad = UnsupportedNumber(e);
      if (!bad.empty()) return bad;
    }
  }
  return "";
}

base::Result<std::string> EncodeExtraOptions(const std::map<std::string, nlohmann::json>& extra) {
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  for (const auto& [key, value] : extra) {
    // Must come before dump(), which writes NaN and infinities as null and would hide the bad
    // value.
    const std::string bad = UnsupportedNumber(value);
    if (!bad.empty()) {
      return base::Fail(base::Errorf("credentials: failed to marshal additional options: %w",
                                     base::Errorf("json: unsupported value: %s", bad)));
    }
    // Dumping and parsing again turns the value into the ordered type. Object keys are already
    // sorted in the source type, so nested objects stay sorted, as the outer map is.
    obj[key] = nlohmann::ordered_json::parse(value.dump());
  }
  return strictjson::Write(obj);
}

base::Result<TokenResponse> doRequest(const base::ContextPtr& ctx, const ExchangeOptions& options, url::Values form) {
  // A copy, because authentication may set a header and the caller's options must stay unchanged.
  http::Header headers = options.Headers;
  options.Authentication.InjectAuthentication(&form, &headers);
  std::string body = form.Encode();

  auto req = http::NewRequest(ctx, "POST", options.TokenURL, body);
  if (!req) return base::Fail(base::Errorf("credentials: failed to properly build http request: %w", req.error()));
  for (const auto& [name, values] : headers) {
    // Add keeps each value of a repeated name; Set would leave only the last.
    for (const std::string& v : values) req->header.Add(name, v);
  }
  // Set after the caller's headers, so a Content-Length among them is replaced by the size of the
  // encoded body.
  req->header.Set("Content-Length", base::Sprintf("%d", body.size()));

  const internallog::LoggerPtr logger = internallog::New(options.Logger);
  logger->Debug(ctx, "sts token request", {{"request", internallog::HTTPRequest(&*req, body)}});
  if (!options.Client) {
    return base::Fail(base::Error("credentials: invalid response from Secure Token Server: no HTTP client"));
  }
  auto result = internal::DoRequest(*options.Client, *req);
  if (!result) {
    return base::Fail(base::Errorf("credentials: invalid response from Secure Token Server: %w", result.error()));
  }
  logger->Debug(ctx, "sts token response",
                {{"response", internallog::HTTPResponse(&result->response, result->body)}});

  const int status = result->response.status_code;
  // 300 counts as success: 200 to 300 go on to the parser, while 199 and 301 become errors
  // carrying the redacted body.
  if (status < 200 || status > 300) {
    return base::Fail(base::Errorf("credentials: status code %d: %s", status, internallog::Redact(result->body)));
  }
  return ParseTokenResponse(result->body);
}

}  // namespace

base::Result<TokenResponse> ParseTokenResponse(std::string_view body) {
  auto doc = strictjson::Document::Parse(body);
  if (!doc) return base::Fail(base::Errorf("%s: %w", kUnmarshalFailed, doc.error()));
  TokenResponse out;
  strictjson::Reader r(doc->root());
  // The reads are chained without checks in between; a member of the wrong type, such as
  // "expires_in" given as text, shows up in the one Err() call below.
  r.String("access_token", out.AccessToken)
      .String("issued_token_type", out.IssuedTokenType)
      .String("token_type", out.TokenType)
      .Int("expires_in", out.ExpiresIn)
      .String("scope", out.Scope)
      .String("refresh_token", out.RefreshToken);
  if (base::Error err = r.Err()) return base::Fail(base::Errorf("%s: %w", kUnmarshalFailed, err));
  return out;
}

void ClientAuthentication::InjectAuthentication(url::Values* form, http::Header* headers) const {
  // Both halves are needed, so an ID without a secret sends neither.
  if (ClientID.empty() || ClientSecret.empty() || form == nullptr || headers == nullptr) return;
  ::cloud::transport::hurm::internallog::RememberSecret(ClientSecret);
  if (AuthStyle == StyleBasicAuth) {
    // Joined without escaping: "c%id" and "s:e" give "c%id:s:e".
    const std::string plain = ClientID + ":" + ClientSecret;
    headers->Set("Authorization", "Basic " + base::base64::Encode(base::AsBytes(plain)));
    return;
  }
  form->Set("client_id", ClientID);
  form->Set("client_secret", ClientSecret);
}

base::Result<TokenResponse> ExchangeToken(const base::ContextPtr& ctx, const ExchangeOptions& options) {
  const TokenRequest& r = options.Request;
  url::Values form;
  form.Set("audience", r.Audience);
  form.Set("grant_type", kGrantTypeTokenExchange);
  form.Set("requested_token_type", kRequestedTokenTypeAccessToken);
  form.Set("subject_token_type", r.SubjectTokenType);
  form.Set("subject_token", r.SubjectToken);
  std::string scope;
  for (const std::string& s : r.Scope) {
    // Puts blanks between scopes only: {"s1", "s2"} gives "s1 s2", and an empty list leaves "",
    // which is still sent.
    if (!scope.empty()) scope += ' ';
    scope += s;
  }
  form.Set("scope", scope);
  if (options.ExtraOptions) {
    auto encoded = EncodeExtraOptions(*options.ExtraOptions);
    // A value JSON cannot hold ends the call here, before any request is built.
    if (!encoded) return base::Fail(encoded.error());
    form.Set("options", *encoded);
  }
  return doRequest(ctx, options, std::move(form));
}

base::Result<TokenResponse> RefreshAccessToken(const base::ContextPtr& ctx, const ExchangeOptions& options) {
  url::Values form;
  form.Set("grant_type", kGrantTypeRefreshToken);
  form.Set("refresh_token", options.RefreshToken);
  return doRequest(ctx, options, std::move(form));
}

}  // namespace cloud::auth::credentials::stsexchange
