/*
 * Turns the JSON of a credentials file into Credentials that hand out cached tokens.
 * fileCredentials reads the file's type, and Build then parses the record, has the matching
 * handler make a token provider, and notes the project and universe domain. Handlers refuse
 * endpoints that fail CheckSecretEndpoint before building anything that would use them, and
 * several wrap their provider in a regional access boundary when that is enabled. An impersonated
 * account holds another credentials file inside it, so its handler calls fileCredentials again.
 * The options may be changed on the way: a service account can switch them to self-signed tokens.
 */
#include "cloud/auth/credentials/file_credentials.h"

#include <utility>

#include "base/clock.h"
#include "base/format.h"
#include "cloud/auth/credentials/externalaccount/externalaccount.h"
#include "cloud/auth/credentials/externalaccountuser/externalaccountuser.h"
#include "cloud/auth/credentials/impersonate/impersonate.h"
#include "cloud/auth/credentials/wvnt/wvnt.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/auth/internal/regionalaccessboundary/regionalaccessboundary.h"
#include "cloud/auth/internal/signer.h"
#include "cloud/auth/jwt/jwt.h"
#include "cloud/auth/oauth3lo.h"
#include "cloud/auth/token_cache.h"
#include "cloud/auth/twolegged.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::credentials {
namespace {

namespace credsfile = internal::credsfile;
namespace boundary = internal::regionalaccessboundary;

// What a handler gives, with the properties its kind reports.
struct Built {
  // Set by Build once the handler succeeds; the other two members stay empty unless the kind's
  // `props` fills them.
  TokenProviderPtr provider{};
  std::string project{};
  std::string universe_domain{};
};

// Parses the record with `parse` and builds its provider with `handle`.
template <class Parse, class Handle, class Props>
base::Result<Built> Build(std::string_view b, Parse parse, Handle handle, Props props) {
  // The parsed record lives only until Build returns, so a handler must copy whatever its provider
  // keeps. Errors of either stage are passed on unchanged, and `props` runs only after both have
  // succeeded.
  auto f = parse(b);
  if (!f) return base::Fail(f.error());
  auto tp = handle(*f);
  if (!tp) return base::Fail(tp.error());
  Built out{.provider = std::move(*tp)};
  props(*f, out);
  return out;
}

// One hour, used for the claim inside the token and for the expiry reported to the cache, so that
// the two agree.
constexpr std::int64_t kSelfSignedLifetimeSeconds = 3600;

// Signs a new JWT for the account at every call: the account is issuer and subject, the
// audience and scopes are the caller's, and the token is valid for an hour from now.
class SelfSignedTokenProvider final : public TokenProvider {
 public:
  SelfSignedTokenProvider(std::string email, std::string audience, std::vector<std::string> scopes,
                          std::shared_ptr<const internal::Signer> signer, std::string pk_id,
                          transport::hurm::internallog::LoggerPtr logger)
      : email_(std::move(email)),
        audience_(std::move(audience)),
        scopes_(std::move(scopes)),
        signer_(std::move(signer)),
        pk_id_(std::move(pk_id)),
        logger_(std::move(logger)) {}

  // The clock is read once and all times derive from that value: with iat 1000, both the Exp claim
  // and the reported expiry are 4600. A signing failure is wrapped, so its cause stays in the
  // error.
  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override {
    const auto now = platform::walltime::Time::FromTimePoint(base::RealClock()->Now());
    const std::int64_t iat = now.UnixSeconds();
    std::string scope;
    // Joins the scopes with single spaces, so "a" and "b" become "a b"; with no scopes the claim
    // is an empty string.
    for (const std::string& s : scopes_) {
      if (!scope.empty()) scope += ' ';
      scope += s;
    }
    // Either the scope or the audience may be empty here, but not both: configureSelfSignedJWT
    // turns that case away.
    jwt::Claims claims{.Iss = email_, .Scope = scope, .Exp = iat + kSelfSignedLifetimeSeconds, .Iat = iat,
                       .Aud = audience_, .Sub = email_};
    // The key ID lets the receiver pick the public key that matches the signature.
    const jwt::Header header{.Algorithm = "RS256", .Type = "JWT", .KeyID = pk_id_};
    auto jws = jwt::EncodeJWS(header, claims, *signer_);
    if (!jws) return base::Fail(base::Errorf("credentials: could not encode JWT: %w", jws.error()));
    logger_->Debug(ctx, "created self-signed JWT");
    return auth::Token{.Value = std::move(*jws),
                       .Type = "Bearer",
                       .Expiry = platform::walltime::Time::Unix(iat + kSelfSignedLifetimeSeconds)};
  }

 private:
  // No member changes after construction, so Token takes no lock.
  const std::string email_;
  const std::string audience_;
  const std::vector<std::string> scopes_;
  const std::shared_ptr<const internal::Signer> signer_;
  const std::string pk_id_;
  const transport::hurm::internallog::LoggerPtr logger_;
};

}  // namespace

// A domain set in the options wins over the file's. With an empty option and "u.example" in the
// file the result is "u.example"; if both are empty it is empty, which serviceAccountTokenProvider
// treats like the default domain.
std::string resolveUniverseDomain(std::string_view option, std::string_view file) {
  return std::string(option.empty() ? file : option);
}

// `opts` is a mutable reference because handling a service account may set UseSelfSignedJWT in it,
// and the caller sees that change.
base::Result<std::shared_ptr<const Credentials>> fileCredentials(std::string_view b, DetectOptions& opts) {
  auto kind = credsfile::ParseFileType(b);
  if (!kind) return base::Fail(kind.error());

  // Starts out as the failure for a file whose type is empty; every other branch below replaces
  // it.
  base::Result<Built> built = base::Fail(base::Error("credentials: unsupported unidentified file type"));
  if (kind->empty()) {
    // As set above.
  } else if (*kind == credsfile::kServiceAccountKey) {
    // The lambdas capture by reference, which holds because Build calls them before it returns.
    built = Build(
        b, credsfile::ParseServiceAccount, [&](const auto& f) { return handleServiceAccount(f, opts); },
        [&](const credsfile::ServiceAccountFile& f, Built& out) {
          out.project = f.ProjectID;
          out.universe_domain = resolveUniverseDomain(opts.UniverseDomain, f.UniverseDomain);
        });
  } else if (*kind == credsfile::kUserCredentialsKey) {
    // The universe domain reported for this kind is the file's own; the one in the options is not
    // consulted.
    built = Build(
        b, credsfile::ParseUserCredentials, [&](const auto& f) { return handleUserCredential(f, opts); },
        [](const credsfile::UserCredentialsFile& f, Built& out) { out.universe_domain = f.UniverseDomain; });
  } else if (*kind == credsfile::kExternalAccountKey) {
    built = Build(
        b, credsfile::ParseExternalAccount, [&](const auto& f) { return handleExternalAccount(f, opts); },
        [&](const credsfile::ExternalAccountFile& f, Built& out) {
          out.universe_domain = resolveUniverseDomain(opts.UniverseDomain, f.UniverseDomain);
        });
  } else if (*kind == credsfile::kExternalAccountAuthorizedUserKey) {
    built = Build(
        b, credsfile::ParseExternalAccountAuthorizedUser,
        [&](const auto& f) { return handleExternalAccountAuthorizedUser(f, opts); },
        [](const credsfile::ExternalAccountAuthorizedUserFile& f, Built& out) { out.universe_domain = f.UniverseDomain; });
  } else if (*kind == credsfile::kImpersonatedServiceAccountKey) {
    // No project is noted for this kind, so the project property ends up as an empty string.
    built = Build(
        b, credsfile::ParseImpersonatedServiceAccount,
        [&](const auto& f) { return handleImpersonatedServiceAccount(f, opts); },
        [&](const credsfile::ImpersonatedServiceAccountFile& f, Built& out) {
          out.universe_domain = resolveUniverseDomain(opts.UniverseDomain, f.UniverseDomain);
        });
  } else if (*kind == credsfile::kWVNTServiceAccountKey) {
    built = Build(
        b, credsfile::ParseWVNTServiceAccount, [&](const auto& f) { return handleWVNTServiceAccount(f, opts); },
        [](const credsfile::WVNTServiceAccountFile& f, Built& out) {
          out.project = f.Project;
          out.universe_domain = f.UniverseDomain;
        });
  } else {
    // The type is quoted in the message, which makes stray blanks or odd characters in it visible.
    built = base::Fail(base::Errorf("credentials: unsupported filetype %q", *kind));
  }
  if (!built) return base::Fail(built.error());

  // The caller's early-refresh setting becomes the cache's expiry margin, whichever kind of file
  // was read.
  CachedTokenProviderOptions cache{.ExpiryMargin = opts.EarlyTokenRefresh};
  // The file's text is copied into the credentials, so `b` need not outlive this call. The
  // provider and both properties are moved out of `built`, which is not used afterwards.
  return NewCredentials(CredentialsOptions{
      .TokenProvider = NewCachedTokenProvider(std::move(built->provider), &cache),
      .JSON = std::string(b),
      .ProjectIDProvider = std::make_shared<internal::StaticProperty>(std::move(built->project)),
      .UniverseDomainProvider = std::make_shared<internal::StaticProperty>(std::move(built->universe_domain)),
  });
}

base::Result<TokenProviderPtr> configureSelfSignedJWT(const credsfile::ServiceAccountFile& f,
                                                      const DetectOptions& opts) {
  // A token with neither scopes nor audience would not say what it is for, so this is refused
  // before the key is looked at.
  if (opts.Scopes.empty() && opts.Audience.empty()) {
    return base::Fail(base::Error("credentials: both scopes and audience are empty"));
  }
  // Parsing the key here makes a malformed one fail while the credentials are built instead of at
  // the first Token call.
  auto signer = internal::ParseKey(base::AsBytes(f.PrivateKey));
  if (!signer) return base::Fail(base::Errorf("credentials: could not parse key: %w", signer.error()));
  return TokenProviderPtr(std::make_shared<SelfSignedTokenProvider>(f.ClientEmail, opts.Audience, opts.scopes(),
                                                                    std::move(*signer), f.PrivateKeyID, opts.logger()));
}

namespace {

// `tp` behind a regional access boundary provider for `config`, with the options' client and logger.
base::Result<TokenProviderPtr> WithBoundary(TokenProviderPtr tp, boundary::ConfigProviderPtr config,
                                            const DetectOptions& opts) {
  // The boundary provider takes over `tp`, so callers get tokens through it from here on. If it
  // cannot be made, the whole build fails; there is no fallback to the unwrapped provider.
  auto p = boundary::NewProvider(opts.client(), std::move(config), opts.logger(), std::move(tp));
  if (!p) return base::Fail(p.error());
  return TokenProviderPtr(std::move(*p));
}

// The boundary config of the service account an impersonation URL names, in `universe_domain`.
base::Result<boundary::ConfigProviderPtr> ImpersonatedAccountBoundary(std::string_view url,
                                                                      const std::string& universe_domain) {
  // The account's email is taken from the URL itself, so a URL from which none can be extracted is
  // an error here even if it passed the endpoint check.
  auto email = impersonate::ExtractServiceAccountEmail(url);
  if (!email) {
    return base::Fail(base::Errorf(
        "credentials: could not extract target service account email for Regional Access Boundary: %w", email.error()));
  }
  return boundary::ConfigProviderPtr(std::make_shared<const boundary::ServiceAccountConfig>(*email, universe_domain));
}

// Chooses among three routes: self-signed when the options ask for it, self-signed when the
// universe is not the default one, and otherwise an exchange at the token endpoint.
base::Result<TokenProviderPtr> serviceAccountTokenProvider(const credsfile::ServiceAccountFile& f, DetectOptions& opts,
                                                           const std::string& universe_domain) {
  // This comes before the endpoint check because a self-signed token does not use token_uri.
  if (opts.UseSelfSignedJWT) return configureSelfSignedJWT(f, opts);
  // An empty domain counts as the default one. For any other domain the flag is also recorded in
  // the caller's options, not just acted upon here.
  if (!universe_domain.empty() && universe_domain != deployment::Get().default_universe_domain) {
    // Outside the default universe there is no token endpoint.
    opts.UseSelfSignedJWT = true;
    return configureSelfSignedJWT(f, opts);
  }
  // The file's endpoint is checked before the private key is copied into the exchange options. An
  // Error that holds a failure tests as true.
  if (base::Error err = credsfile::CheckSecretEndpoint("token_uri", f.TokenURL)) return base::Fail(std::move(err));
  auto o = std::make_shared<Options2LO>();
  o->Email = f.ClientEmail;
  o->PrivateKey = base::Bytes(f.PrivateKey.begin(), f.PrivateKey.end());
  o->PrivateKeyID = f.PrivateKeyID;
  o->Scopes = opts.scopes();
  // A file without token_uri falls back to the deployment's token URL.
  o->TokenURL = f.TokenURL.empty() ? deployment::Get().token_url : f.TokenURL;
  o->Subject = opts.Subject;
  o->Client = opts.client();
  o->Logger = opts.logger();
  o->UniverseDomain = universe_domain;
  return New2LOTokenProvider(std::move(o));
}

}  // namespace

base::Result<TokenProviderPtr> handleServiceAccount(const credsfile::ServiceAccountFile& f, DetectOptions& opts) {
  // Resolved once, so the choice of route and the boundary configuration work with the same
  // domain.
  const std::string universe_domain = resolveUniverseDomain(opts.UniverseDomain, f.UniverseDomain);
  auto tp = serviceAccountTokenProvider(f, opts, universe_domain);
  // One return covers two cases: a failure is passed on, and with boundaries disabled the plain
  // provider is the result.
  if (!tp || !boundary::IsRegionalAccessBoundaryEnabled()) return tp;
  return WithBoundary(std::move(*tp), std::make_shared<const boundary::ServiceAccountConfig>(f.ClientEmail, universe_domain),
                      opts);
}

// Builds a three-legged provider that starts from the file's refresh token. The token URL comes
// from the options and the authorization URL from the deployment, so no endpoint from the file is
// involved. This kind gets no boundary wrapper.
base::Result<TokenProviderPtr> handleUserCredential(const credsfile::UserCredentialsFile& f, const DetectOptions& opts) {
  Options3LO o;
  o.ClientID = f.ClientID;
  o.ClientSecret = f.ClientSecret;
  o.RefreshToken = f.RefreshToken;
  o.Scopes = opts.scopes();
  o.AuthURL = deployment::Get().auth_url;
  o.TokenURL = opts.tokenURL();
  // The client ID and secret go in the request's form body, unlike the external authorized user,
  // whose provider sends them by HTTP Basic.
  o.AuthStyle = StyleInForm;
  o.EarlyTokenExpiry = opts.EarlyTokenRefresh;
  o.Client = opts.client();
  o.Logger = opts.logger();
  return New3LOTokenProvider(&o);
}

base::Result<TokenProviderPtr> handleImpersonatedServiceAccount(const credsfile::ImpersonatedServiceAccountFile& f,
                                                                const DetectOptions& opts) {
  // Both fields are required: one says where to ask for the impersonated token, the other holds
  // the credentials to ask with.
  if (f.ServiceAccountImpersonationURL.empty() || f.CredSource.empty()) {
    return base::Fail(
        base::Error("missing 'source_credentials' field or 'service_account_impersonation_url' in credentials"));
  }
  // Checked before the source credentials are built, since their tokens are meant for this URL.
  if (base::Error err = credsfile::CheckSecretEndpoint("service_account_impersonation_url",
                                                       f.ServiceAccountImpersonationURL)) {
    return base::Fail(std::move(err));
  }
  // The source works on a copy, so its scopes, and a UseSelfSignedJWT it may set, do not leak into
  // the caller's options.
  DetectOptions source_opts = opts;
  // The source token only has to authorize the impersonation, so it gets the platform scope; the
  // scopes the caller wants go to imp->Scopes below.
  source_opts.Scopes = {deployment::CloudPlatformScope()};
  // The source can be of any kind fileCredentials knows, another impersonated account included.
  // Its result already has its own token cache.
  auto source = fileCredentials(f.CredSource, source_opts);
  if (!source) return base::Fail(source.error());

  auto imp = std::make_shared<impersonate::Options>();
  imp->Tp = std::move(*source);
  imp->URL = f.ServiceAccountImpersonationURL;
  // The caller's scopes replace the file's rather than add to them: with "a" in the options and
  // "b" in the file, only "a" is requested.
  imp->Scopes = opts.Scopes.empty() ? f.Scopes : opts.scopes();
  imp->Delegates = f.Delegates;
  imp->Client = opts.client();
  imp->Logger = opts.logger();
  imp->UniverseDomain = resolveUniverseDomain(opts.UniverseDomain, f.UniverseDomain);
  // Validation must follow the assignments above, as it judges the finished options.
  if (base::Error err = imp->Validate()) return base::Fail(std::move(err));
  // The options object is itself the token provider, so without a boundary it is returned
  // directly.
  if (!boundary::IsRegionalAccessBoundaryEnabled()) return TokenProviderPtr(std::move(imp));
  // The URL and domain are read from `imp` here, before it is moved into the wrapper below.
  auto config = ImpersonatedAccountBoundary(imp->URL, imp->UniverseDomain);
  if (!config) return base::Fail(config.error());
  return WithBoundary(std::move(imp), std::move(*config), opts);
}

base::Result<TokenProviderPtr> handleExternalAccount(const credsfile::ExternalAccountFile& f, const DetectOptions& opts) {
  // Both endpoints are checked before any provider exists, so a bad impersonation URL fails now
  // and not at the first token request.
  if (base::Error err = credsfile::CheckSecretEndpoint("token_url", f.TokenURL)) return base::Fail(std::move(err));
  if (base::Error err = credsfile::CheckSecretEndpoint("service_account_impersonation_url",
                                                       f.ServiceAccountImpersonationURL)) {
    return base::Fail(std::move(err));
  }
  // The impersonation lifetime is 0 when the file has no such section. opts.client() yields a
  // client in either case, so IsDefaultClient separately records whether the caller supplied one.
  externalaccount::Options o{
      .Audience = f.Audience,
      .SubjectTokenType = f.SubjectTokenType,
      .TokenURL = f.TokenURL,
      .TokenInfoURL = f.TokenInfoURL,
      .ServiceAccountImpersonationURL = f.ServiceAccountImpersonationURL,
      .ServiceAccountImpersonationLifetimeSeconds =
          f.ServiceAccountImpersonation ? f.ServiceAccountImpersonation->TokenLifetimeSeconds : 0,
      .ClientSecret = f.ClientSecret,
      .ClientID = f.ClientID,
      .CredentialSource = f.CredentialSource,
      .QuotaProjectID = f.QuotaProjectID,
      .Scopes = opts.scopes(),
      .WorkforcePoolUserProject = f.WorkforcePoolUserProject,
      .Client = opts.client(),
      .IsDefaultClient = opts.Client == nullptr,
      .Logger = opts.logger(),
  };
  auto tp = externalaccount::NewTokenProvider(o);
  if (!tp || !boundary::IsRegionalAccessBoundaryEnabled()) return tp;
  const std::string universe_domain = resolveUniverseDomain(opts.UniverseDomain, f.UniverseDomain);
  // The boundary belongs to the identity the final token stands for: the service account named in
  // the URL when impersonating, otherwise the external identity described by the audience.
  auto config = f.ServiceAccountImpersonationURL.empty()
                    ? boundary::NewExternalAccountConfigProvider(f.Audience, universe_domain)
                    : ImpersonatedAccountBoundary(f.ServiceAccountImpersonationURL, universe_domain);
  if (!config) return base::Fail(config.error());
  return WithBoundary(std::move(*tp), std::move(*config), opts);
}

base::Result<TokenProviderPtr> handleExternalAccountAuthorizedUser(const credsfile::ExternalAccountAuthorizedUserFile& f,
                                                                   const DetectOptions& opts) {
  if (base::Error err = credsfile::CheckSecretEndpoint("token_url", f.TokenURL)) return base::Fail(std::move(err));
  // NewTokenProvider rejects an empty client ID, client secret, refresh token or token URL, so
  // those are not tested here.
  auto tp = externalaccountuser::NewTokenProvider(externalaccountuser::Options{
      .Audience = f.Audience,
      .RefreshToken = f.RefreshToken,
      .TokenURL = f.TokenURL,
      .TokenInfoURL = f.TokenInfoURL,
      .ClientID = f.ClientID,
      .ClientSecret = f.ClientSecret,
      .Scopes = opts.scopes(),
      .Client = opts.client(),
      .Logger = opts.logger(),
  });
  if (!tp || !boundary::IsRegionalAccessBoundaryEnabled()) return tp;
  // There is no impersonation for this kind, so the audience alone selects the boundary.
  auto config =
      boundary::NewExternalAccountConfigProvider(f.Audience, resolveUniverseDomain(opts.UniverseDomain, f.UniverseDomain));
  if (!config) return base::Fail(config.error());
  return WithBoundary(std::move(*tp), std::move(*config), opts);
}

// The parsed record goes on whole, with the audience taken from the options. This handler adds no
// boundary wrapper.
base::Result<TokenProviderPtr> handleWVNTServiceAccount(const credsfile::WVNTServiceAccountFile& f,
                                                        const DetectOptions& opts) {
  if (base::Error err = credsfile::CheckSecretEndpoint("token_uri", f.TokenURL)) return base::Fail(std::move(err));
  return wvnt::NewTokenProvider(
      f, wvnt::Options{.STSAudience = opts.STSAudience, .Client = opts.client(), .Logger = opts.logger()});
}

}  // namespace cloud::auth::credentials
