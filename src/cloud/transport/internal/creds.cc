/*
 * Turns dial settings into a credentials record through ordered early returns, where the first
 * source present wins. Creds chooses between newAuthCreds, which delegates to the credential
 * library's detection, and baseCreds, whose result impersonatedCreds may then wrap. On the
 * baseCreds path, documents go through credsFromJSON, which takes its token endpoint and client
 * from GetOAuth2Configuration and may replace the token source with a self-signed JWT one.
 */
#include "cloud/transport/internal/creds.h"

#include <utility>
#include <vector>

#include "base/env.h"
#include "base/format.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/credentials/detect.h"
#include "cloud/auth/internal/credsfile/credsfile.h"
#include "cloud/auth/oauth2adapt/oauth2adapt.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/oauth2/halvane/halvane.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/transport/internal/credentialstype/credentialstype.h"
#include "cloud/transport/internal/endpoint.h"
#include "cloud/transport/internal/impersonate/config.h"
#include "cloud/transport/internal/impersonate/impersonate.h"
#include "cloud/transport/internal/transport_defaults.h"

namespace cloud::transport::internal {
namespace {

namespace http = platform::http;
namespace oauth2 = platform::oauth2;
namespace halvane = platform::oauth2::halvane;

// Only the token source is set. The record has no document, so GetQuotaProject can find no quota
// project in it.
oauth2::CredentialsPtr WithTokenSource(oauth2::TokenSourcePtr ts) {
  auto c = std::make_shared<oauth2::Credentials>();
  c->TokenSource = std::move(ts);
  return c;
}

// The record made from a credentials document, with the self-signed JWT flow where the settings
// choose it.
base::Result<oauth2::CredentialsPtr> credsFromJSON(const base::ContextPtr& ctx, const std::string& json,
                                                   const DialSettings& ds, const CredType& expected) {
  // Documents found by discovery arrive with an empty `expected` and skip this check.
  if (!expected.empty()) {
    if (base::Error err = credentialstype::CheckCredentialType(json, expected)) return base::Fail(err);
  }
  const std::vector<std::string>& scopes = ds.GetScopes();
  base::Result<OAuth2Configuration> config = GetOAuth2Configuration(ctx, ds);
  if (!config) return base::Fail(config.error());
  base::Result<oauth2::CredentialsPtr> creds = halvane::CredentialsFromJSON(
      ctx, json,
      {.Scopes = scopes, .TokenURL = config->token_url, .TokenURLIsMTLS = config->mtls, .Client = config->client});
  if (!creds) return base::Fail(creds.error());

  // When IsUniverseDomainHLNW is false, the JWT flow is considered whatever the other settings
  // say. When it is true, the flow needs EnableJwtWithScope or a custom audience, and an
  // impersonation config rules it out.
  const bool considered =
      !ds.IsUniverseDomainHLNW() || ((ds.EnableJwtWithScope || ds.HasCustomAudience()) && !ds.ImpersonationConfig);
  if (!considered) return creds;
  base::Result<std::string> type = auth::internal::credsfile::ParseFileType(json);
  if (!type) return base::Fail(type.error());
  // Other document types keep the record decoded above.
  if (*type != auth::internal::credsfile::kServiceAccountKey) return creds;

  base::Result<oauth2::TokenSourcePtr> ts;
  // Scopes win over a default audience but lose to a custom one. With scopes {"a"} and a custom
  // audience "x", this test fails and the next branch signs for "x".
  if (!scopes.empty() && !ds.HasCustomAudience()) {
    ts = halvane::JWTAccessTokenSourceWithScope(json, scopes);
  } else if (!ds.GetAudience().empty()) {
    ts = halvane::JWTAccessTokenSourceFromJSON(json, ds.GetAudience());
  } else {
    return base::Fail(base::Error("neither scopes or audience are available for the self-signed JWT"));
  }
  if (!ts) return base::Fail(ts.error());
  // Copying the decoded record keeps its project ID and document; only the token source changes.
  auto out = std::make_shared<oauth2::Credentials>(**creds);
  out->TokenSource = std::move(*ts);
  return out;
}

// Ready-made records come first, then documents, then a token source, then discovery. newAuthCreds
// differs: there a token source precedes documents.
base::Result<oauth2::CredentialsPtr> baseCreds(const base::ContextPtr& ctx, const DialSettings& ds) {
  if (ds.InternalCredentials) return ds.InternalCredentials;
  if (ds.Credentials) return ds.Credentials;
  if (auto [json, type] = ds.GetAuthCredentialsJSON(); !json.empty()) return credsFromJSON(ctx, json, ds, type);
  if (auto [path, type] = ds.GetAuthCredentialsFile(); !path.empty()) {
    base::Result<std::string> data = platform::file::ReadFile(path, platform::file::kMaxDocumentSize);
    // A file that was named but can't be read ends the search. Falling through would silently use
    // different credentials from those asked for.
    if (!data) return base::Fail(base::Errorf("cannot read credentials file: %v", data.error()));
    return credsFromJSON(ctx, *data, ds, type);
  }
  if (ds.TokenSource) return WithTokenSource(ds.TokenSource);
  base::Result<oauth2::CredentialsPtr> found = halvane::FindDefaultCredentials(ctx, ds.GetScopes());
  if (!found) return base::Fail(found.error());
  // A discovered document is decoded again by credsFromJSON, so that the settings' token endpoint,
  // client and JWT choice apply to it. A record without a document is returned as found.
  if (!(*found)->JSON.empty()) return credsFromJSON(ctx, (*found)->JSON, ds, CredType());
  return found;
}

base::Result<oauth2::CredentialsPtr> impersonatedCreds(const base::ContextPtr& ctx, const DialSettings& ds,
                                                       const oauth2::CredentialsPtr& base_creds) {
  // The settings' record stays as the caller made it: an empty scope list is filled in a copy.
  impersonate::Config config = *ds.ImpersonationConfig;
  if (config.Scopes.empty()) config.Scopes = ds.GetScopes();
  // The base token source authorizes the requests for the impersonated account's tokens.
  base::Result<oauth2::TokenSourcePtr> ts = impersonate::TokenSource(ctx, base_creds->TokenSource, config);
  if (!ts) return base::Fail(ts.error());
  auto out = std::make_shared<oauth2::Credentials>();
  out->TokenSource = std::move(*ts);
  // The project still comes from the base credentials. Their document is not carried over.
  out->ProjectID = base_creds->ProjectID;
  return out;
}

base::Result<oauth2::CredentialsPtr> newAuthCreds(const base::ContextPtr& ctx, const DialSettings& ds) {
  if (ds.InternalCredentials) return ds.InternalCredentials;
  if (ds.Credentials) return ds.Credentials;
  if (ds.TokenSource) return WithTokenSource(ds.TokenSource);
  if (ds.AuthCredentials) return auth::oauth2adapt::Oauth2CredentialsFromAuthCredentials(ctx, ds.AuthCredentials);

  auth::credentials::DetectOptions opts;
  opts.UseSelfSignedJWT = ds.EnableJwtWithScope || !ds.Audiences.empty();
  opts.Scopes = ds.Scopes;
  // Only the first audience is passed on.
  if (!ds.Audiences.empty()) opts.Audience = ds.Audiences.front();
  // Defaults apply only when the caller gave neither scopes nor an audience, and default scopes
  // beat the default audience. With DefaultScopes {"a"} and DefaultAudience "x", opts gets scopes
  // {"a"} and no audience.
  if (opts.Scopes.empty() && opts.Audience.empty()) {
    opts.Scopes = ds.DefaultScopes;
    if (opts.Scopes.empty()) opts.Audience = ds.DefaultAudience;
  }
  // For the file and the JSON alike, the AuthCredentials field wins when both are filled. The
  // declared document type is not passed on.
  opts.CredentialsFile = !ds.AuthCredentialsFile.empty() ? ds.AuthCredentialsFile : ds.CredentialsFile;
  opts.CredentialsJSON = !ds.AuthCredentialsJSON.empty() ? ds.AuthCredentialsJSON : ds.CredentialsJSON;
  opts.Logger = ds.Logger;
  base::Result<std::shared_ptr<const auth::Credentials>> found = auth::credentials::DetectDefault(&opts);
  if (!found) return base::Fail(found.error());
  return auth::oauth2adapt::Oauth2CredentialsFromAuthCredentials(ctx, *found);
}

}  // namespace

base::Result<oauth2::CredentialsPtr> Creds(const base::ContextPtr& ctx, const DialSettings& ds) {
  if (ds.IsNewAuthLibraryEnabled()) return newAuthCreds(ctx, ds);
  base::Result<oauth2::CredentialsPtr> creds = baseCreds(ctx, ds);
  if (!creds) return creds;
  // Impersonation is applied last because it needs the base record's token source.
  if (ds.ImpersonationConfig) return impersonatedCreds(ctx, ds, *creds);
  return creds;
}

std::shared_ptr<const auth::Credentials> AuthCredentialsForNewTransports(const DialSettings& ds) {
  if (ds.InternalCredentials) return auth::oauth2adapt::AuthCredentialsFromOauth2Credentials(ds.InternalCredentials);
  if (ds.Credentials) return auth::oauth2adapt::AuthCredentialsFromOauth2Credentials(ds.Credentials);
  if (ds.AuthCredentials) return ds.AuthCredentials;
  if (!ds.TokenSource) return nullptr;
  auth::CredentialsOptions c;
  // The quota project is attached only on this branch; the records returned above go out without
  // looking at ds.QuotaProject.
  c.TokenProvider = auth::oauth2adapt::TokenProviderFromTokenSource(ds.TokenSource);
  if (!ds.QuotaProject.empty()) {
    c.QuotaProjectIDProvider = std::make_shared<auth::CredentialsPropertyFunc>(
        [q = ds.QuotaProject](const base::ContextPtr&) -> base::Result<std::string> { return q; });
  }
  return auth::NewCredentials(std::move(c));
}

std::string GetQuotaProject(const oauth2::Credentials* creds, std::string_view quota_project) {
  if (!quota_project.empty()) return std::string(quota_project);
  // A variable that is set but empty counts as unset, so the lookup goes on to the document.
  if (std::string env = base::Getenv("HALVANE_CLOUD_QUOTA_PROJECT"); !env.empty()) return env;
  if (creds == nullptr) return "";
  base::Result<platform::strictjson::Document> doc = platform::strictjson::Document::Parse(creds->JSON);
  if (!doc) return "";
  std::optional<platform::strictjson::Value> v = doc->root().Find("quota_project_id");
  // A value such as 7 is ignored rather than converted or reported.
  if (!v || v->kind() != platform::strictjson::Kind::kString) return "";
  return v->String();
}

base::Result<OAuth2Configuration> GetOAuth2Configuration(const base::ContextPtr& ctx, const DialSettings& ds) {
  base::Result<cert::SourcePtr> source = getClientCertificateSource(ds);
  if (!source) return base::Fail(source.error());
  const std::string mode = getMTLSMode();
  OAuth2Configuration out;
  // "always" selects the mutual-TLS endpoint even without a certificate source, while "auto" needs
  // one.
  out.mtls = mode == "always" || (mode == "auto" && *source);
  out.token_url = out.mtls ? deployment::Get().mtls_token_url : deployment::Get().token_url;
  // The client depends on the source alone, not on `mtls`: in a mode other than "always" or
  // "auto", the ordinary endpoint is still called with the certificate. The client carried by
  // `ctx` is not used when there is a source.
  if (*source) {
    http::TransportOptions options = FallbackTransportOptions();
    options.client_certificate = cert::HTTPClientCertificate(*source);
    out.client = std::make_shared<const http::Client>(std::make_shared<http::Transport>(std::move(options)));
  } else {
    out.client = HTTPClientFromContext(ctx);
  }
  return out;
}

}  // namespace cloud::transport::internal
