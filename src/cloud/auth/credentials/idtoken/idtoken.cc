/*
 * Turns Options into credentials whose tokens are ID tokens for one audience. NewCredentials
 * checks the options, looks for a document and then takes one of two roads: the metadata server,
 * or default detection followed by a choice on the type of the detected document. Each road builds
 * a token provider and joins it to providers for properties such as the universe domain. On the
 * detection road those properties are asked of the detected credentials, which the closures keep
 * alive, while the ID tokens come from a separate provider built from the same JSON.
 */
#include "cloud/auth/credentials/idtoken/idtoken.h"

#include <chrono>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "cloud/auth/credentials/detect.h"
#include "cloud/auth/credentials/externalaccount/externalaccount.h"
#include "cloud/auth/credentials/impersonate/idtoken.h"
#include "cloud/auth/credentials/impersonate/impersonate.h"
#include "cloud/auth/httptransport/httptransport.h"
#include "cloud/auth/internal/credsfile/credsfile.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/auth/internal/universe_domain.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/token_cache.h"
#include "cloud/auth/twolegged.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/url/url.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::credentials::idtoken {
namespace {

namespace credsfile = internal::credsfile;
namespace internallog = transport::hurm::internallog;
using CredentialsPtr = std::shared_ptr<const auth::Credentials>;
using TokenProviderPtr = std::shared_ptr<const TokenProvider>;

// Relative to the metadata client's base path; Token appends "?" and the encoded query.
constexpr std::string_view kIdentityPath = "instance/service-accounts/default/identity";
// Metadata-server ID tokens are renewed earlier than the library's other tokens.
constexpr base::Duration kComputeExpiryMargin = std::chrono::seconds(300);

// The IAM credentials service's base URL, which service accounts name as a scope of the
// self-signed JWTs that authorise generateIdToken.
std::string IAMCredentialsScope() {
  const deployment::Values& v = deployment::Get();
  return "https://" + deployment::FillUniverseDomain(v.iam_credentials_host_template, v.default_universe_domain) + "/";
}

// One identity request to the metadata server per call.
class ComputeIDTokenProvider final : public TokenProvider {
 public:
  ComputeIDTokenProvider(std::string audience, ComputeTokenFormat format, metadata::ClientPtr client)
      : audience_(std::move(audience)), format_(format), client_(std::move(client)) {}

  // The context supplies only the clock from which the expiry is counted.
  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override {
    platform::url::Values query;
    // Encode escapes the value, so an audience that itself holds "?" or "&" stays one parameter
    // and cannot add or replace others.
    query.Set("audience", audience_);
    // Standard is expressed by sending no format at all; Default takes the same branch as Full.
    // FullWithLicense passes both tests and yields "audience=...&format=full&licenses=TRUE".
    if (format_ != ComputeTokenFormatStandard) query.Set("format", "full");
    if (format_ == ComputeTokenFormatFullWithLicense) query.Set("licenses", "TRUE");
    // The caller's context does not cancel the read: a token that arrives is worth keeping.
    auto body = client_->GetWithContext(base::Background(), std::string(kIdentityPath) + "?" + query.Encode());
    // The client's error goes up as it is, so callers can still recognise a value the server does
    // not define with metadata::IsNotDefined.
    if (!body) return base::Fail(body.error());
    // Without this check an empty body would become a token with an hour to live, and the cache
    // would go on serving it.
    if (body->empty()) return base::Fail(base::Error("idtoken: invalid empty response from metadata service"));
    // The token's own claims are not read: it is taken to live for an hour.
    return auth::Token{.Value = std::move(*body),
                       .Type = "Bearer",
                       .Expiry = platform::walltime::Now(*ctx->clock()).Add(std::chrono::hours(1))};
  }

 private:
  // Set once and only read afterwards, so concurrent Token calls change nothing in this object.
  const std::string audience_;
  const ComputeTokenFormat format_;
  const metadata::ClientPtr client_;
};

// The credentials made here carry no JSON, since no document stands behind them.
base::Result<CredentialsPtr> computeCredentials(const Options& opts) {
  // Tests whether a map is present, not whether it has entries: an empty map is refused too.
  if (opts.CustomClaims) {
    return base::Fail(base::Error(
        "idtoken: Options.CustomClaims can't be used with the metadata service, please provide a service account if "
        "you would like to use this feature"));
  }
  metadata::Options mopts;
  mopts.logger = internallog::New(opts.Logger);
  // One client serves the token, project and universe lookups, and is shared by the three
  // providers below.
  metadata::ClientPtr client = metadata::NewWithOptions(mopts);
  // With the one-hour lifetime Token assigns, a margin of 300 seconds makes a token due for
  // renewal 3300 seconds after it was fetched.
  CachedTokenProviderOptions cache{.ExpiryMargin = kComputeExpiryMargin};
  CredentialsOptions copts;
  copts.TokenProvider =
      NewCachedTokenProvider(std::make_shared<const ComputeIDTokenProvider>(opts.Audience, opts.ComputeTokenFormat, client),
                             &cache);
  // The closure holds its own reference to the client, so the client lives as long as the
  // credentials do. The project is looked up when it is asked for, not here.
  copts.ProjectIDProvider = std::make_shared<const CredentialsPropertyFunc>(
      [client](const base::ContextPtr& ctx) { return client->ProjectIDWithContext(ctx); });
  copts.UniverseDomainProvider = std::make_shared<const internal::ComputeUniverseDomainProvider>(client);
  return auth::NewCredentials(std::move(copts));
}

// Properties that forward to the detected credentials.
std::shared_ptr<const CredentialsPropertyProvider> ProjectIDOf(const CredentialsPtr& creds) {
  // Captured by value: the detected credentials must outlive this function, because the lookup
  // runs only when the property is requested, with the context of that request.
  return std::make_shared<const CredentialsPropertyFunc>(
      [creds](const base::ContextPtr& ctx) { return creds->ProjectID(ctx); });
}
std::shared_ptr<const CredentialsPropertyProvider> QuotaProjectIDOf(const CredentialsPtr& creds) {
  return std::make_shared<const CredentialsPropertyFunc>(
      [creds](const base::ContextPtr& ctx) { return creds->QuotaProjectID(ctx); });
}
// Besides filling the property of the finished credentials, this provider tells the IAM token
// provider which universe to call.
std::shared_ptr<const CredentialsPropertyProvider> UniverseDomainOf(const CredentialsPtr& creds) {
  return std::make_shared<const CredentialsPropertyFunc>(
      [creds](const base::ContextPtr& ctx) { return creds->UniverseDomain(ctx); });
}

// The two-legged flow of the service account, asking for an ID token for the audience.
base::Result<TokenProviderPtr> new2LOTokenProvider(const credsfile::ServiceAccountFile& f, const Options& opts) {
  // The token endpoint receives an assertion signed with the account's key.
  if (base::Error err = credsfile::CheckSecretEndpoint("token_uri", f.TokenURL)) return base::Fail(std::move(err));
  // Built in a shared object because New2LOTokenProvider takes it over at the end.
  auto o = std::make_shared<Options2LO>();
  o->Email = f.ClientEmail;
  o->PrivateKey = base::Bytes(f.PrivateKey.begin(), f.PrivateKey.end());
  o->PrivateKeyID = f.PrivateKeyID;
  // The check above looks at the file's own value; the deployment's URL comes in only where the
  // file gives none.
  o->TokenURL = f.TokenURL.empty() ? deployment::Get().token_url : f.TokenURL;
  // Makes the flow hand back the ID token of the endpoint's reply instead of its access token.
  o->UseIDToken = true;
  o->Client = opts.Client;
  o->Logger = opts.Logger;
  // A copy: the caller's map stays as it was given.
  if (opts.CustomClaims) o->PrivateClaims = *opts.CustomClaims;
  // Written after the caller's claims are copied, so it wins over a custom claim of the same name:
  // CustomClaims {"target_audience": "x"} still asks for opts.Audience. Swapping the two steps
  // would lose the audience.
  o->PrivateClaims["target_audience"] = opts.Audience;
  return New2LOTokenProvider(std::move(o));
}

// Generates ID tokens of a service account outside the default universe through the IAM
// credentials service, whose call the caller's client or else the detected credentials
// themselves authenticate.
base::Result<TokenProviderPtr> newIAMIDTokenProvider(const base::ContextPtr& ctx, const credsfile::ServiceAccountFile& f,
                                                     const CredentialsPtr& creds, const Options& opts) {
  // A client given by the caller is used as it stands, and then creds take no part in
  // authenticating the call.
  std::shared_ptr<const platform::http::Client> client = opts.Client;
  if (!client) {
    // Resolved now rather than on the first Token call, so a failure here makes the construction
    // fail.
    auto universe_domain = creds->UniverseDomain(ctx);
    if (!universe_domain) return base::Fail(universe_domain.error());
    httptransport::Options hopts;
    hopts.Credentials = creds;
    hopts.UniverseDomain = *universe_domain;
    hopts.Logger = opts.Logger;
    auto built = httptransport::NewClient(ctx, &hopts);
    if (!built) return base::Fail(built.error());
    client = std::move(*built);
  }
  // The options object is itself the token provider, which is why it is filled in place and
  // returned. IncludeEmail is not set on this path, and the request goes out with "includeEmail":
  // false.
  auto iam = std::make_shared<impersonate::IDTokenIAMOptions>();
  iam->Client = std::move(client);
  iam->Logger = internallog::New(opts.Logger);
  iam->UniverseDomain = UniverseDomainOf(creds);
  iam->ServiceAccountEmail = f.ClientEmail;
  iam->Audience = opts.Audience;
  return TokenProviderPtr(std::move(iam));
}

base::Result<CredentialsPtr> serviceAccountCredentials(const base::ContextPtr& ctx, std::string_view json,
                                                       const CredentialsPtr& creds, const Options& opts) {
  auto f = credsfile::ParseServiceAccount(json);
  if (!f) return base::Fail(f.error());
  base::Result<TokenProviderPtr> tp =
      f->UniverseDomain.empty() || f->UniverseDomain == deployment::Get().default_universe_domain
          ? new2LOTokenProvider(*f, opts)
          : newIAMIDTokenProvider(ctx, *f, creds, opts);
  if (!tp) return base::Fail(tp.error());
  CachedTokenProviderOptions cache{.ExpiryMargin = kDefaultExpiryMargin};
  CredentialsOptions copts;
  // Neither provider above is wrapped in a cache by its builder, so this is where tokens start
  // being reused.
  copts.TokenProvider = NewCachedTokenProvider(std::move(*tp), &cache);
  // Keeps the document text unchanged, so JSON() on the result returns what was detected.
  copts.JSON = std::string(json);
  copts.ProjectIDProvider = ProjectIDOf(creds);
  copts.UniverseDomainProvider = UniverseDomainOf(creds);
  return auth::NewCredentials(std::move(copts));
}

// The credentials that authorise the impersonation: the token exchange of an external account
// (without its own impersonation step), or the source credentials of an impersonated account.
base::Result<CredentialsPtr> baseCredsForImpersonation(std::string_view json, std::string_view type,
                                                       const CredentialsPtr& creds, const Options& opts) {
  // Both branches end in one provider of access tokens, which the common code below dresses as
  // credentials.
  TokenProviderPtr tp;
  if (type == credsfile::kExternalAccountKey) {
    auto f = credsfile::ParseExternalAccount(json);
    if (!f) return base::Fail(f.error());
    // The file's impersonation URL is left out on purpose: with it the provider would already
    // answer as the target account, whereas the ID-token call has to be made by the identity that
    // may impersonate it.
    externalaccount::Options o{
        .Audience = f->Audience,
        .SubjectTokenType = f->SubjectTokenType,
        .TokenURL = f->TokenURL,
        .TokenInfoURL = f->TokenInfoURL,
        .ClientSecret = f->ClientSecret,
        .ClientID = f->ClientID,
        .CredentialSource = f->CredentialSource,
        .QuotaProjectID = f->QuotaProjectID,
        .Scopes = {deployment::CloudPlatformScope()},
        .WorkforcePoolUserProject = f->WorkforcePoolUserProject,
        .Client = opts.Client ? opts.Client : internal::DefaultClient(),
        .IsDefaultClient = opts.Client == nullptr,
        .Logger = opts.Logger,
    };
    auto made = externalaccount::NewTokenProvider(o);
    if (!made) return base::Fail(made.error());
    tp = std::move(*made);
  } else {
    // The caller has let only two types through, so this branch is an impersonated service
    // account.
    auto f = credsfile::ParseImpersonatedServiceAccount(json);
    if (!f) return base::Fail(f.error());
    // Only the nested source document is detected. Detecting the outer one would give credentials
    // that already impersonate the target.
    DetectOptions detect{.Scopes = {deployment::CloudPlatformScope()},
                         .CredentialsJSON = f->CredSource,
                         .UseSelfSignedJWT = true,
                         .Client = opts.Client,
                         .Logger = opts.Logger};
    auto source = DetectDefault(&detect);
    if (!source) return base::Fail(source.error());
    // Credentials are token providers themselves, so the source can be used directly.
    tp = std::move(*source);
  }
  CredentialsOptions copts;
  copts.TokenProvider = std::move(tp);
  // The outer document and the outer credentials' universe describe the result, not those of the
  // nested source.
  copts.JSON = std::string(json);
  copts.UniverseDomainProvider = UniverseDomainOf(creds);
  return auth::NewCredentials(std::move(copts));
}

// The account an impersonation URL names: its last path element up to the first ":".
std::string TargetAccount(std::string_view url) {
  std::string_view last = url.substr(url.rfind('/') + 1);  // npos + 1 is 0: the whole text
  // Without a ":" find returns npos, and substr then keeps the whole element.
  return std::string(last.substr(0, last.find(':')));
}

base::Result<CredentialsPtr> impersonatedCredentials(const base::ContextPtr& ctx, std::string_view json,
                                                     std::string_view type, const CredentialsPtr& creds,
                                                     const Options& opts) {
  // Of the URL only the account name is used; its host and its method do not decide where the
  // ID-token call goes.
  std::string url;
  if (type == credsfile::kExternalAccountKey) {
    auto f = credsfile::ParseExternalAccount(json);
    if (!f) return base::Fail(f.error());
    url = f->ServiceAccountImpersonationURL;
  } else {
    auto f = credsfile::ParseImpersonatedServiceAccount(json);
    if (!f) return base::Fail(f.error());
    url = f->ServiceAccountImpersonationURL;
  }
  auto base_creds = baseCredsForImpersonation(json, type, creds, opts);
  if (!base_creds) return base::Fail(base_creds.error());
  // The client built from the base credentials checks them against this universe domain, so it
  // must be theirs: left empty, it would be the default one and refuse another universe's.
  std::string universe_domain;
  // With a client of the caller's none is built from the base credentials, so the lookup, and its
  // possible failure, is skipped.
  if (!opts.Client) {
    auto ud = creds->UniverseDomain(ctx);
    if (!ud) return base::Fail(ud.error());
    universe_domain = std::move(*ud);
  }
  impersonate::IDTokenOptions io{
      .Audience = opts.Audience,
      .TargetServiceAccount = TargetAccount(url),
      .IncludeEmail = true,
      .Credentials = std::move(*base_creds),
      // Without a client of the caller's, the base credentials authenticate the call.
      .Client = opts.Client,
      .UniverseDomain = std::move(universe_domain),
      .Logger = opts.Logger,
  };
  auto id_creds = impersonate::NewIDTokenCredentials(ctx, &io);
  if (!id_creds) return base::Fail(id_creds.error());
  // Wrapped once more so that the document, project, quota project and universe are those of the
  // detected credentials, while the tokens come from the impersonation.
  CredentialsOptions copts;
  copts.TokenProvider = std::move(*id_creds);
  copts.JSON = std::string(json);
  copts.ProjectIDProvider = ProjectIDOf(creds);
  copts.QuotaProjectIDProvider = QuotaProjectIDOf(creds);
  copts.UniverseDomainProvider = UniverseDomainOf(creds);
  return auth::NewCredentials(std::move(copts));
}

// ID-token credentials of the kind of document the detected credentials were made from.
base::Result<CredentialsPtr> credsFromDefault(const base::ContextPtr& ctx, const CredentialsPtr& creds,
                                              const Options& opts) {
  // JSON() is optional; credentials without a document reach the type parse as empty text.
  const std::string json = creds->JSON().value_or("");
  auto type = credsfile::ParseFileType(json);
  if (!type) return base::Fail(type.error());
  if (*type == credsfile::kServiceAccountKey) return serviceAccountCredentials(ctx, json, creds, opts);
  if (*type == credsfile::kImpersonatedServiceAccountKey || *type == credsfile::kExternalAccountKey) {
    return impersonatedCredentials(ctx, json, *type, creds, opts);
  }
  // Reached, for example, by a user's refresh-token document: "idtoken: unsupported credentials
  // type: authorized_user".
  return base::Fail(base::Errorf("idtoken: unsupported credentials type: %v", *type));
}

// The document of the options or of the environment; "" when none can be read.
std::string jsonBytes(const Options& opts) {
  // The first source that is set wins: the JSON, then the file option, then the environment. A
  // later one is not tried when an earlier path turns out to be unreadable.
  if (!opts.CredentialsJSON.empty()) return opts.CredentialsJSON;
  std::string path = opts.CredentialsFile;
  if (path.empty()) path = credsfile::GetFileNameFromEnv();
  if (path.empty()) return "";
  auto b = platform::file::ReadFile(path, platform::file::kMaxDocumentSize);
  // The read error is dropped, so a missing file looks to NewCredentials the same as no file at
  // all.
  return b ? std::move(*b) : "";
}

}  // namespace

base::Result<CredentialsPtr> NewCredentials(const base::ContextPtr& ctx, const Options* opts) {
  // These three checks use nothing but the options, and their order decides which message a caller
  // with several mistakes sees.
  if (opts == nullptr) return base::Fail(base::Error("idtoken: opts must be provided"));
  if (opts->Audience.empty()) return base::Fail(base::Error("idtoken: Audience must be provided"));
  if (!opts->CredentialsFile.empty() && !opts->CredentialsJSON.empty()) {
    return base::Fail(base::Error("idtoken: CredentialsFile and CredentialsJSON must not both be provided"));
  }
  std::string json = jsonBytes(*opts);
  // The probe runs only when no document was read, so a readable document wins even on a VM. It
  // uses a background context, which keeps the caller's cancellation out of the answer.
  if (json.empty() && metadata::OnHVRKWithContext(base::Background())) return computeCredentials(*opts);
  // Detection receives the text already read, not the path. When the text is empty it makes its
  // own search, which can still find the well-known file. The IAM scope is there for accounts
  // whose self-signed JWT must authorise generateIdToken.
  DetectOptions detect{.Scopes = {IAMCredentialsScope(), deployment::CloudPlatformScope()},
                       .CredentialsJSON = std::move(json),
                       .UseSelfSignedJWT = true,
                       .Client = opts->Client,
                       .Logger = opts->Logger};
  auto creds = DetectDefault(&detect);
  if (!creds) return base::Fail(creds.error());
  return credsFromDefault(ctx, *creds, *opts);
}

}  // namespace cloud::auth::credentials::idtoken
