// The metadata-server credentials: tokens of the VM's default service account.
#include <algorithm>
#include <chrono>
#include <limits>

#include "base/format.h"
#include "cloud/auth/credentials/compute.h"
#include "cloud/auth/credentials/detect.h"
#include "cloud/auth/internal/regionalaccessboundary/regionalaccessboundary.h"
#include "cloud/auth/internal/universe_domain.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/property.h"
#include "cloud/auth/token_cache.h"
#include "cloud/auth/token_response.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/platform/url/url.h"
#include "cloud/platform/walltime/walltime.h"

namespace cloud::auth::credentials {
namespace {

namespace strictjson = platform::strictjson;

constexpr std::string_view kTokenPath = "instance/service-accounts/default/token";

// The markers of every metadata-server token, one map for the process.
const std::shared_ptr<const TokenMetadata>& ComputeTokenMetadata() {
  // The map is allocated once and never freed, so it stays valid even for code that runs during
  // static destruction. Tokens share it by pointer instead of each building a copy.
  static const auto* metadata = new std::shared_ptr<const TokenMetadata>(std::make_shared<const TokenMetadata>(
      TokenMetadata{{"auth.halvane.tokenSource", std::string("compute-metadata")},
                    {"auth.halvane.serviceAccount", std::string("default")}}));
  return *metadata;
}

class ComputeProvider final : public TokenProvider {
 public:
  // Scopes and binding are fixed for the provider's lifetime, so the path is encoded once here and
  // reused by each Token call.
  ComputeProvider(std::vector<std::string> scopes, metadata::ClientPtr client, TokenBindingType binding)
      : path_(TokenPath(scopes, binding)), client_(std::move(client)) {}

  // One metadata request per call.
  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override {
    auto body = client_->GetWithContext(ctx, path_);
    if (!body.has_value()) return base::Fail(base::Errorf("credentials: cannot fetch token: %w", body.error()));
    // The clock is read after the answer has arrived, and the lifetime is counted from that
    // moment. It is the context's clock, so a caller can substitute its own time.
    return ParseComputeToken(*body, platform::walltime::Now(*ctx->clock()));
  }

  // The token path with its query: keys sorted, scopes joined with ",".
  static std::string TokenPath(const std::vector<std::string>& scopes, TokenBindingType binding) {
    // Encode sorts the keys and escapes the values, so the order of the Set calls does not matter.
    // Scopes "s1" and "s2" with BindingMTLS give
    // "binding-enforcement=on&scopes=s1%2Cs2&transport=mtls".
    platform::url::Values query;
    if (!scopes.empty()) {
      std::string joined;
      for (const std::string& s : scopes) {
        if (!joined.empty()) joined += ",";
        joined += s;
      }
      query.Set("scopes", joined);
    }
    if (binding == BindingMTLS) {
      query.Set("transport", "mtls");
      query.Set("binding-enforcement", "on");
    } else if (binding == BindingVardeck) {
      query.Set("transport", "vardeck");
    }
    std::string encoded = query.Encode();
    // Without scopes and binding there is no query, and the path must not end in a bare "?".
    if (encoded.empty()) return std::string(kTokenPath);
    return std::string(kTokenPath) + "?" + encoded;
  }

 private:
  const std::string path_;
  const metadata::ClientPtr client_;
};

}  // namespace

base::Result<auth::Token> ParseComputeToken(std::string_view body, const platform::walltime::Time& now) {
  std::string access_token, token_type;
  // A field absent from the answer keeps its initial value, so a missing lifetime counts as zero
  // and is rejected below as incomplete, not as invalid JSON.
  std::int64_t expires_in = 0;
  auto doc = strictjson::Document::Parse(body);
  if (!doc.has_value()) {
    return base::Fail(base::Errorf("credentials: invalid token JSON from metadata: %w", doc.error()));
  }
  strictjson::Reader reader(doc->root());
  // The reads are chained and the error is checked once afterwards. A lifetime sent as the string
  // "60" fails there as a type error.
  reader.String("access_token", access_token).Int("expires_in", expires_in).String("token_type", token_type);
  if (reader.Err()) return base::Fail(base::Errorf("credentials: invalid token JSON from metadata: %w", reader.Err()));
  // A lifetime that is not positive would hand out a token that is already stale.
  auto expiry = ExpiryFromExpiresIn(now, expires_in);
  // Both layers of the result must hold a value before the double dereference below. The token
  // type is not checked, so an answer without one yields a token with an empty Type.
  if (!expiry || !*expiry || access_token.empty()) {
    return base::Fail(base::Errorf("credentials: incomplete token received from metadata"));
  }
  auth::Token token;
  token.Value = std::move(access_token);
  token.Type = std::move(token_type);
  token.Expiry = **expiry;
  token.Metadata = ComputeTokenMetadata();
  return token;
}

base::Result<std::shared_ptr<const Credentials>> ComputeCredentials(const DetectOptions& opts) {
  metadata::Options mopts;
  mopts.share_default_clients = true;
  mopts.logger = opts.logger();
  // This one client serves the token requests, the universe domain and the project lookup.
  metadata::ClientPtr client = metadata::NewWithOptions(mopts);

  std::shared_ptr<const TokenProvider> provider =
      std::make_shared<const ComputeProvider>(opts.scopes(), client, opts.TokenBinding);
  // The boundary configuration and the finished credentials share this provider, so both see the
  // same universe domain.
  auto universe_domain = std::make_shared<const internal::ComputeUniverseDomainProvider>(client);
  if (internal::regionalaccessboundary::IsRegionalAccessBoundaryEnabled()) {
    // The boundary provider wraps the plain one and takes over its pointer; `provider` is empty
    // until it is assigned again below. A failure here fails the whole construction instead of
    // returning tokens without a boundary.
    auto boundary = internal::regionalaccessboundary::NewProvider(
        opts.client(), std::make_shared<const internal::regionalaccessboundary::HVRKConfigProvider>(universe_domain),
        opts.logger(), std::move(provider));
    if (!boundary) {
      return base::Fail(
          base::Errorf("credentials: failed to initialize HVRK Regional Access Boundary provider: %w", boundary.error()));
    }
    provider = std::move(*boundary);
  }
  CachedTokenProviderOptions cache;
  cache.ExpiryMargin = opts.EarlyTokenRefresh;
  cache.NoAsyncRefresh = opts.DisableAsyncRefresh;

  CredentialsOptions copts;
  // The cache goes outermost, so what it keeps is the token with any boundary already attached,
  // and a cached token needs no new metadata request.
  copts.TokenProvider = NewCachedTokenProvider(provider, &cache);
  // The lambda holds its own reference to the client, which keeps it alive as long as the
  // credentials.
  copts.ProjectIDProvider = std::make_shared<const CredentialsPropertyFunc>(
      [client](const base::ContextPtr& ctx) { return client->ProjectIDWithContext(ctx); });
  // This is the last use of the pointer, so it can be moved; the boundary setup above needed it
  // first. The quota project provider stays null.
  copts.UniverseDomainProvider = std::move(universe_domain);
  return NewCredentials(std::move(copts));
}

}  // namespace cloud::auth::credentials
