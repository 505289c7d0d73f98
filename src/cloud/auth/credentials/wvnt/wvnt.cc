/*
 * Trades a service account's self-signed JWT for an access token. NewTokenProvider validates the
 * account and the options, builds a signer and an HTTP client, and hands both to a wvntProvider.
 * Its Token signs a fresh JWT on each call, posts it as JSON, and passes an accepted answer to
 * ParseWVNTAnswer, while a refused status becomes an auth::Error. No token is kept between calls.
 */
#include "cloud/auth/credentials/wvnt/wvnt.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/format.h"
#include "cloud/auth/error.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/auth/internal/signer.h"
#include "cloud/auth/jwt/jwt.h"
#include "cloud/auth/token_response.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/transport/hurm/internallog/http_values.h"
#include "cloud/transport/hurm/internallog/internallog.h"
#include "crypto/pem.h"
#include "crypto/x509.h"

namespace cloud::auth::credentials::wvnt {
namespace {

namespace http = platform::http;
namespace internallog = transport::hurm::internallog;
namespace strictjson = platform::strictjson;
namespace walltime = platform::walltime;

// Added to the issue time to give the JWT's expiry, so one issued at 1000 expires at 4600. It has
// no bearing on the access token, whose lifetime comes from "expires_in".
constexpr std::int64_t kJWTLifetimeSeconds = 3600;
constexpr std::string_view kSupportedFormat = "1";

// The certificates of a PEM text, as PEM: blocks of other kinds and blocks that are not
// certificates are skipped, and a text that does not read as PEM gives none.
std::string CertificatesOf(std::string_view pem) {
  std::string out;
  auto blocks = crypto::PemBlocks(pem);
  if (!blocks) return out;
  for (const crypto::PemBlock& b : *blocks) {
    // The label is tested first, so a private key block in the same file is dropped without being
    // parsed as a certificate.
    if (b.label != "CERTIFICATE" || !crypto::Certificate::ParseDer(b.der)) continue;
    // Encoded anew from the DER bytes, so text around the blocks never reaches the transport.
    out += crypto::EncodePem(b.label, b.der);
  }
  return out;
}

class wvntProvider final : public TokenProvider {
 public:
  // The first three parameters are all strings, so the compiler does not notice if a caller swaps
  // them.
  wvntProvider(std::string service_identity, std::string token_url, std::string aud,
               std::shared_ptr<const internal::Signer> signer, std::string pk_id,
               std::shared_ptr<const http::Client> client, internallog::LoggerPtr logger)
      : serviceIdentity_(std::move(service_identity)),
        tokenURL_(std::move(token_url)),
        aud_(std::move(aud)),
        signer_(std::move(signer)),
        pkID_(std::move(pk_id)),
        client_(std::move(client)),
        logger_(std::move(logger)) {}

  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override {
    const std::int64_t now = walltime::Time::FromTimePoint(base::RealClock()->Now()).UnixSeconds();
    const jwt::Header header{.Algorithm = "ES256", .Type = "JWT", .KeyID = pkID_};
    // Two audiences are in play: the JWT is addressed to the token endpoint, while aud_ travels
    // only in the request body.
    jwt::Claims claims{.Iss = serviceIdentity_,
                       .Exp = now + kJWTLifetimeSeconds,
                       .Iat = now,
                       .Aud = tokenURL_,
                       .Sub = serviceIdentity_};
    auto jws = jwt::EncodeJWS(header, claims, *signer_);
    if (!jws) return base::Fail(jws.error());

    // ordered_json keeps insertion order, so the members are inserted alphabetically to appear
    // that way in the body.
    nlohmann::ordered_json req_body = nlohmann::ordered_json::object();
    req_body["audience"] = aud_;
    req_body["grant_type"] = "urn:ietf:params:oauth:token-type:token-exchange";
    req_body["requested_token_type"] = "urn:ietf:params:oauth:token-type:access_token";
    req_body["subject_token"] = *jws;
    req_body["subject_token_type"] = "urn:k8s:params:oauth:token-type:serviceaccount";
    std::string body = strictjson::Write(req_body);

    // The body is passed without a move because the debug record below still reads it.
    auto req = http::NewRequest(ctx, "POST", tokenURL_, body);
    if (!req) return base::Fail(req.error());
    req->header.Set("Content-Type", "application/json");
    logger_->Debug(ctx, "wvnt token request", {{"request", internallog::HTTPRequest(&*req, body)}});
    auto result = internal::DoRequest(*client_, *req);
    if (!result) return base::Fail(base::Errorf("credentials: cannot fetch token: %w", result.error()));
    logger_->Debug(ctx, "wvnt token response",
                   {{"response", internallog::HTTPResponse(&result->response, result->body)}});

    const int status = result->response.status_code;
    // 300 still counts as success and goes to the parser; 301 is the first status above the range
    // to be refused.
    if (status < 200 || status > 300) {
      // No code is filled in, so the message takes the form that shows the status and the body.
      auth::Error detail;
      detail.response = ResponseOf(result->response);
      detail.body = result->body;
      return base::Fail(MakeError(std::move(detail)));
    }
    // The clock is read again because "expires_in" counts from the answer, not from the signing.
    // With signing at 1000, an answer at 1005 and a lifetime of 3600, the token expires at 4605.
    return ParseWVNTAnswer(result->body, walltime::Time::FromTimePoint(base::RealClock()->Now()));
  }

 private:
  const std::string serviceIdentity_;
  const std::string tokenURL_;
  const std::string aud_;
  const std::shared_ptr<const internal::Signer> signer_;
  const std::string pkID_;
  const std::shared_ptr<const http::Client> client_;
  const internallog::LoggerPtr logger_;
};

}  // namespace

base::Result<auth::Token> ParseWVNTAnswer(std::string_view body, const walltime::Time& now) {
  struct {
    std::string access_token, token_type;
    // Stays 0 when the member is absent, so a missing lifetime and a lifetime of 0 both give a
    // token without expiry.
    std::int64_t expires_in = 0;
  } answer;
  auto doc = strictjson::Document::Parse(body);
  if (!doc) return base::Fail(base::Errorf("credentials: cannot fetch token: %w", doc.error()));
  strictjson::Reader r(doc->root());
  r.String("access_token", answer.access_token)
      .String("token_type", answer.token_type)
      .Int("expires_in", answer.expires_in);
  // The chained reads report through this one check, which must come before any field of the
  // answer is used.
  if (base::Error err = r.Err()) return base::Fail(base::Errorf("credentials: cannot fetch token: %w", err));

  auto metadata = MetadataFromJSON(body);
  // Empty metadata replaces a null pointer, so the token's Metadata is never null.
  auth::Token token{.Value = std::move(answer.access_token),
                    .Type = std::move(answer.token_type),
                    .Metadata = metadata ? metadata : std::make_shared<const TokenMetadata>()};
  auto expiry = ExpiryFromExpiresIn(now, answer.expires_in);
  if (!expiry) return base::Fail(expiry.error());
  // The outer result carries a refusal and the inner optional the absence of an expiry; in the
  // latter case Expiry keeps its zero value.
  if (*expiry) token.Expiry = **expiry;
  return token;
}

base::Result<std::shared_ptr<const TokenProvider>> NewTokenProvider(const internal::credsfile::WVNTServiceAccountFile& f,
                                                                    const Options& opts) {
  if (f.FormatVersion != kSupportedFormat) {
    return base::Fail(base::Errorf("credentials: unsupported wvnt_service_account format %q", f.FormatVersion));
  }
  if (opts.STSAudience.empty()) {
    return base::Fail(base::Error("credentials: STSAudience must be set for the WVNT auth flows"));
  }
  auto signer = internal::ParseKey(base::AsBytes(f.PrivateKey));
  if (!signer) return base::Fail(signer.error());
  // Read once, at construction: a CA file replaced on disk takes effect only with a new provider.
  auto ca = platform::file::ReadFile(f.CertPath, platform::file::kMaxDocumentSize);
  if (!ca) return base::Fail(base::Errorf("credentials: failed to read certificate: %w", ca.error()));

  // A client of this provider's own: the CA's certificates are its only roots, whatever the
  // caller's client trusts, and the caller's client stays as it was.
  http::TransportOptions transport;
  transport.root_cas_pem = CertificatesOf(*ca);
  auto client = std::make_shared<const http::Client>(std::make_shared<http::Transport>(std::move(transport)),
                                                     opts.Client ? opts.Client->timeout() : base::Duration::zero());
  // Project "proj" and name "robot" give the identity "system:serviceaccount:proj:robot".
  return std::shared_ptr<const TokenProvider>(std::make_shared<wvntProvider>(
      "system:serviceaccount:" + f.Project + ":" + f.Name, f.TokenURL, opts.STSAudience, std::move(*signer),
      f.PrivateKeyID, std::move(client), internallog::New(opts.Logger)));
}

}  // namespace cloud::auth::credentials::wvnt
