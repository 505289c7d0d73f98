/*
 * Gets tokens with the OAuth 2.0 JWT bearer grant: it signs an assertion with the configured
 * private key, posts it as a form to the token URL and turns the JSON answer into a Token.
 * New2LOTokenProvider checks the options and fills in a default client and clock, which the
 * provider's Token method then uses without checking again. The provider keeps no token between
 * calls, so each call signs and fetches anew unless a cache wraps it. Parse2LOAnswer does no I/O
 * and takes the current time from its caller.
 */
#include "cloud/auth/twolegged.h"

#include "base/format.h"
#include "cloud/auth/error.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/auth/internal/signer.h"
#include "cloud/auth/token_response.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/platform/url/url.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/transport/hurm/internallog/http_values.h"

namespace cloud::auth {
namespace {

namespace http = platform::http;
namespace internallog = transport::hurm::internallog;
namespace strictjson = platform::strictjson;
namespace walltime = platform::walltime;

constexpr std::string_view kJWTBearerGrantType = "urn:ietf:params:oauth:grant-type:jwt-bearer";

// Scopes are separated by single spaces, so {"a", "b"} gives "a b"; an empty list gives "".
std::string JoinScopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const std::string& s : scopes) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

class TokenProvider2LO final : public TokenProvider {
 public:
  TokenProvider2LO(std::shared_ptr<const Options2LO> opts, std::shared_ptr<const http::Client> client,
                   internallog::LoggerPtr logger, std::shared_ptr<const base::Clock> clock)
      : opts_(std::move(opts)), client_(std::move(client)), logger_(std::move(logger)), clock_(std::move(clock)) {}

  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override;

 private:
  std::shared_ptr<const Options2LO> opts_;
  std::shared_ptr<const http::Client> client_;
  internallog::LoggerPtr logger_;
  std::shared_ptr<const base::Clock> clock_;
};

base::Result<auth::Token> TokenProvider2LO::Token(const base::ContextPtr& ctx) const {
  const Options2LO& o = *opts_;
  // The key is parsed on each call, so a malformed one is reported here and not when the provider
  // is made.
  base::Result<std::shared_ptr<const internal::Signer>> signer = internal::ParseKey(o.PrivateKey);
  if (!signer) return base::Fail(signer.error());

  // Without an Audience the assertion is addressed to the token URL, the endpoint it is posted to.
  jwt::Claims claims{
      .Iss = o.Email,
      .Scope = JoinScopes(o.Scopes),
      .Aud = o.Audience.empty() ? o.TokenURL : o.Audience,
      .Sub = o.Subject,
      .AdditionalClaims = o.PrivateClaims,
  };
  // A zero or negative Expires leaves Exp at its default for EncodeJWS. With ten minutes, Exp is
  // the current Unix time plus 600.
  if (o.Expires > base::Duration::zero()) {
    claims.Exp = walltime::Now(*clock_).Add(o.Expires).UnixSeconds();
  }
  const jwt::Header header{.Algorithm = "RS256", .Type = "JWT", .KeyID = o.PrivateKeyID};
  base::Result<std::string> assertion = jwt::EncodeJWS(header, claims, **signer, *clock_);
  if (!assertion) return base::Fail(assertion.error());

  platform::url::Values form;
  form.Set("grant_type", kJWTBearerGrantType);
  form.Set("assertion", *assertion);
  std::string body = form.Encode();
  base::Result<http::Request> req = http::NewRequest(ctx, "POST", o.TokenURL, body);
  if (!req) return base::Fail(base::Errorf("auth: cannot fetch token: %w", req.error()));
  req->header.Set("Content-Type", "application/x-www-form-urlencoded");
  // The form body can be moved into the log value because the request was built from it above and
  // nothing below reads it.
  logger_->Debug(ctx, "2LO token request",
                 {{"request", internallog::HTTPRequest(&*req, std::move(body), {.fields = {"assertion"}})}});

  base::Result<internal::RequestResult> result = internal::DoRequest(*client_, *req);
  if (!result) return base::Fail(base::Errorf("auth: cannot fetch token: %w", result.error()));
  const http::Response& resp = result->response;
  logger_->Debug(ctx, "2LO token response",
                 {{"response", internallog::HTTPResponse(&resp, result->body, {.fields = {"access_token", "id_token"}})}});
  // An answer outside 200 to 299 becomes an error that carries the response and its body. Moving
  // the body is fine here, as this branch returns.
  if (resp.status_code < 200 || resp.status_code > 299) {
    Error detail;
    detail.response = ResponseOf(resp);
    detail.body = std::move(result->body);
    return base::Fail(MakeError(std::move(detail)));
  }

  // The clock is read after the answer has arrived, so "expires_in" counts from receipt and not
  // from the moment the request was sent.
  return Parse2LOAnswer(result->body, walltime::Now(*clock_), o.UseIDToken);
}

}  // namespace

base::Result<auth::Token> Parse2LOAnswer(std::string_view body, const walltime::Time& now, bool use_id_token) {
  base::Result<strictjson::Document> doc = strictjson::Document::Parse(body);
  if (!doc) return base::Fail(base::Errorf("auth: cannot fetch token: %w", doc.error()));
  std::string id_token;
  std::int64_t expires_in = 0;
  auth::Token token;
  strictjson::Reader reader(doc->root());
  reader.String("access_token", token.Value)
      .String("token_type", token.Type)
      .String("id_token", id_token)
      .Int("expires_in", expires_in);
  if (base::Error err = reader.Err()) return base::Fail(base::Errorf("auth: cannot fetch token: %w", err));
  // The metadata holds every member of the answer, the raw access and ID tokens included, so it
  // needs the same care as Value.
  token.Metadata = MetadataFromJSON(body);
  // A negative "expires_in" fails the whole answer, even when an ID token would have set the
  // expiry. Zero leaves Expiry at the zero Time, which means the token never expires unless the ID
  // token below sets it.
  base::Result<std::optional<walltime::Time>> expiry = ExpiryFromExpiresIn(now, expires_in);
  if (!expiry) return base::Fail(expiry.error());
  if (*expiry) token.Expiry = **expiry;

  // An ID token's Exp replaces the expiry from "expires_in", also when the access token is the one
  // returned: with "expires_in" 3600 and an Exp of 1700000000, Expiry is Unix time 1700000000.
  if (!id_token.empty()) {
    base::Result<jwt::Claims> id_claims = jwt::DecodeJWS(id_token);
    if (!id_claims) return base::Fail(base::Errorf("auth: error decoding JWT token: %w", id_claims.error()));
    token.Expiry = walltime::Time::Unix(id_claims->Exp);
  }
  // Only Value changes here; Type stays as the answer gave it. The move must follow the decoding
  // above, which reads id_token.
  if (use_id_token) {
    if (id_token.empty()) return base::Fail(base::Error("auth: response doesn't have JWT token"));
    token.Value = std::move(id_token);
  }
  return token;
}

// Reports the first missing field in the order checked; an empty Error means the options passed.
base::Error Options2LO::validate() const {
  if (Email.empty()) return base::Error("auth: email must be provided");
  if (PrivateKey.empty()) return base::Error("auth: private key must be provided");
  if (TokenURL.empty()) return base::Error("auth: token URL must be provided");
  return base::Error();
}

base::Result<std::shared_ptr<const TokenProvider>> New2LOTokenProvider(std::shared_ptr<const Options2LO> opts) {
  if (!opts) return base::Fail(base::Error("auth: options must be provided"));
  if (base::Error err = opts->validate()) return base::Fail(err);
  std::shared_ptr<const http::Client> client = opts->Client ? opts->Client : internal::DefaultClient();
  internallog::LoggerPtr logger = internallog::New(opts->Logger);
  std::shared_ptr<const base::Clock> clock = opts->Clock ? opts->Clock : base::RealClock();
  // The options are given away last, since the client, logger and clock above are read from them.
  return std::make_shared<const TokenProvider2LO>(std::move(opts), std::move(client), std::move(logger),
                                                  std::move(clock));
}

}  // namespace cloud::auth
