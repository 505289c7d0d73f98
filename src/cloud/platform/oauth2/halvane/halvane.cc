/*
 * Builds platform token sources and credentials records on top of the credentials library. The
 * credentials functions fill in detection options, let the library build the credentials and
 * convert the result through oauth2adapt. The self-signed JWT functions parse the service account,
 * configure a signer and put a token cache over it. ReuseTokenSource runs the other way: it
 * disguises a platform source as a library provider so that the same cache can serve it, then
 * unpacks the platform token again.
 */
#include "cloud/platform/oauth2/halvane/halvane.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "cloud/auth/credentials/detect.h"
#include "cloud/auth/credentials/file_credentials.h"
#include "cloud/auth/internal/credsfile/credsfile.h"
#include "cloud/auth/oauth2adapt/oauth2adapt.h"
#include "cloud/auth/token_cache.h"

namespace cloud::platform::oauth2::halvane {
namespace {

namespace auth = cloud::auth;
namespace credentials = cloud::auth::credentials;
namespace credsfile = cloud::auth::internal::credsfile;
namespace oauth2adapt = cloud::auth::oauth2adapt;

// The document's "token_uri" when it is a text, else "".
std::string TokenURIOf(const nlohmann::json& doc) {
  auto it = doc.find("token_uri");
  // A "token_uri" of another JSON type counts as absent, so callers may replace it.
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A source of blocking-refresh cache over `tp`.
TokenSourcePtr Reusing(std::shared_ptr<const auth::TokenProvider> tp, std::shared_ptr<const base::Clock> clock) {
  auth::CachedTokenProviderOptions cache;
  // Without background refresh, a caller that finds the token too close to its expiry waits for
  // the new one.
  cache.NoAsyncRefresh = true;
  cache.Clock = std::move(clock);
  return oauth2adapt::TokenSourceFromTokenProvider(auth::NewCachedTokenProvider(std::move(tp), &cache));
}

// Shared by both JWT functions, which differ only in whether they set scopes or an audience.
// Errors in the document or the key surface here, before a token is asked for.
base::Result<TokenSourcePtr> SelfSignedSource(std::string_view json, credentials::DetectOptions opts) {
  auto file = credsfile::ParseServiceAccount(json);
  if (!file.has_value()) return base::Fail(file.error());
  auto tp = credentials::configureSelfSignedJWT(*file, opts);
  if (!tp.has_value()) return base::Fail(tp.error());
  return Reusing(std::move(*tp), nullptr);
}

// The metadata key under which ReuseTokenSource carries the whole platform token through the
// cache.
constexpr std::string_view kWholeTokenKey = "oauth2.halvane.reusedToken";

// Tokens of a platform source as cache tokens that carry the platform token whole.
class WholeTokenProvider final : public auth::TokenProvider {
 public:
  explicit WholeTokenProvider(TokenSourcePtr src) : src_(std::move(src)) {}
  base::Result<auth::Token> Token(const base::ContextPtr& /*ctx*/) const override {
    auto tok = src_->Token();
    if (!tok.has_value()) return base::Fail(tok.error());
    auto metadata = std::make_shared<const auth::TokenMetadata>(auth::TokenMetadata{{std::string(kWholeTokenKey), *tok}});
    // The cache judges freshness by Expiry. These fields cannot hold a refresh token or extra
    // values, so the whole token travels in the metadata.
    return auth::Token{.Value = tok->AccessToken, .Type = tok->Type(), .Expiry = tok->Expiry, .Metadata = metadata};
  }

 private:
  const TokenSourcePtr src_;
};

// Undoes WholeTokenProvider: takes the platform token back out of the cached token's metadata.
class ReusingSource final : public TokenSource {
 public:
  explicit ReusingSource(std::shared_ptr<const auth::TokenProvider> cache) : cache_(std::move(cache)) {}
  base::Result<oauth2::Token> Token() const override {
    // Token() takes no context, so the cache is asked under the background one and the caller
    // cannot cancel the wait.
    auto tok = cache_->Token(base::Background());
    if (!tok.has_value()) return base::Fail(tok.error());
    // REQUIRES a cache over a WholeTokenProvider: the entry is used without a check that it
    // exists.
    auto it = tok->Metadata->find(kWholeTokenKey);
    return std::any_cast<oauth2::Token>(it->second);
  }

 private:
  const std::shared_ptr<const auth::TokenProvider> cache_;
};

}  // namespace

base::Result<CredentialsPtr> FindDefaultCredentials(const base::ContextPtr& ctx, std::vector<std::string> scopes) {
  credentials::DetectOptions opts;
  opts.Scopes = std::move(scopes);
  auto creds = credentials::DetectDefault(&opts);
  if (!creds.has_value()) return base::Fail(creds.error());
  return oauth2adapt::Oauth2CredentialsFromAuthCredentials(ctx, std::move(*creds));
}

base::Result<CredentialsPtr> CredentialsFromJSON(const base::ContextPtr& ctx, std::string_view json,
                                                 const CredentialsParams& params) {
  credentials::DetectOptions opts;
  opts.Scopes = params.Scopes;
  opts.Client = params.Client;
  std::string doc(json);
  auto type = credsfile::ParseFileType(json);
  // Options alone would not override a service account's own endpoint, so the document itself is
  // edited. One that does not parse as a service account is left as it came, and the library
  // reports its error.
  if (type.has_value() && *type == credsfile::kServiceAccountKey && !params.TokenURL.empty() &&
      credsfile::ParseServiceAccount(json).has_value()) {
    nlohmann::json parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    // With a mutual-TLS TokenURL the document's endpoint is replaced; otherwise TokenURL only
    // fills a gap.
    if (parsed.is_object() && (params.TokenURLIsMTLS || TokenURIOf(parsed).empty())) {
      parsed["token_uri"] = params.TokenURL;
      doc = parsed.dump();
    }
  } else if (type.has_value() && *type == credsfile::kUserCredentialsKey) {
    // The refresh-token grant sends the client secret to the endpoint: one the document names
    // must be fit to receive it.
    nlohmann::json parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    std::string own = parsed.is_object() ? TokenURIOf(parsed) : std::string();
    if (!own.empty() && !params.TokenURLIsMTLS) {
      if (base::Error err = credsfile::CheckSecretEndpoint("token_uri", own)) return base::Fail(std::move(err));
      opts.TokenURL = own;
    } else {
      opts.TokenURL = params.TokenURL;
    }
  } else {
    opts.TokenURL = params.TokenURL;
  }

  base::Result<std::shared_ptr<const auth::Credentials>> creds =
      doc.empty() ? credentials::fileCredentials(doc, opts) : [&] {
        opts.CredentialsJSON = doc;
        return credentials::DetectDefault(&opts);
      }();
  if (!creds.has_value()) return base::Fail(creds.error());
  // The adapter's record is copied because its JSON must change.
  auto record = std::make_shared<Credentials>(*oauth2adapt::Oauth2CredentialsFromAuthCredentials(ctx, *creds));
  // The text as given, not `doc`, whose "token_uri" may have been rewritten above.
  record->JSON = std::string(json);
  return CredentialsPtr(std::move(record));
}

base::Result<TokenSourcePtr> JWTAccessTokenSourceWithScope(std::string_view json, std::vector<std::string> scopes) {
  credentials::DetectOptions opts;
  opts.Scopes = std::move(scopes);
  return SelfSignedSource(json, std::move(opts));
}

base::Result<TokenSourcePtr> JWTAccessTokenSourceFromJSON(std::string_view json, std::string audience) {
  credentials::DetectOptions opts;
  opts.Audience = std::move(audience);
  return SelfSignedSource(json, std::move(opts));
}

// Three layers: WholeTokenProvider packs tokens of `src`, the cache keeps the last one, and
// ReusingSource unpacks it.
TokenSourcePtr ReuseTokenSource(TokenSourcePtr src, std::shared_ptr<const base::Clock> clock) {
  auth::CachedTokenProviderOptions cache;
  cache.NoAsyncRefresh = true;
  cache.Clock = std::move(clock);
  return std::make_shared<const ReusingSource>(
      auth::NewCachedTokenProvider(std::make_shared<const WholeTokenProvider>(std::move(src)), &cache));
}

}  // namespace cloud::platform::oauth2::halvane
