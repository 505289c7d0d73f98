/*
 * Turns a set of options into a cached provider of access tokens. NewTokenProvider validates the
 * options, fills in defaults, picks one source of subject tokens and the HTTP client, and wraps
 * the exchange step in a cache. On a refresh, tokenProvider::Token asks the source for a subject
 * token and trades it at the token endpoint. With an impersonation URL that cached provider feeds
 * a second step, which has a cache of its own. The order of the steps matters, because they write
 * into the caller's options and later ones read what earlier ones filled in.
 */
#include "cloud/auth/credentials/externalaccount/externalaccount.h"

#include <charconv>
#include <cstdint>
#include <utility>

#include <re2/re2.h>

#include "base/format.h"
#include "cloud/auth/credentials/externalaccount/aws.h"
#include "cloud/auth/credentials/externalaccount/executable.h"
#include "cloud/auth/credentials/externalaccount/subject_sources.h"
#include "cloud/auth/credentials/externalaccount/x509.h"
#include "cloud/auth/credentials/impersonate/impersonate.h"
#include "cloud/auth/credentials/stsexchange/stsexchange.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/auth/token_cache.h"
#include "cloud/auth/token_response.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/transport/hurm/internallog/internallog.h"
#include "cloud/transport/hurm/version.h"

namespace cloud::auth::credentials::externalaccount {
namespace {

namespace credsfile = internal::credsfile;
namespace internallog = transport::hurm::internallog;
using ClientPtr = std::shared_ptr<const platform::http::Client>;

constexpr std::string_view kSourcesMessage = "CredentialSource, SubjectTokenProvider, or AwsSecurityCredentialsProvider";

// The audience names a workforce pool of the default universe's identity service.
bool IsWorkforcePoolAudience(const std::string& audience) {
  const deployment::Values& v = deployment::Get();
  const std::string iam_host = deployment::FillUniverseDomain(v.iam_host_template, v.default_universe_domain);
  // The host is quoted so that its dots match literally, and "/locations/" must follow it directly
  // with exactly one segment before "/workforcePools/". An audience with
  // "/locations/global/workforcePools/p" after the host matches; one with
  // "/projects/1/locations/global/" there does not. The pattern ends at the slash, so the pool's
  // name is not examined.
  const RE2 pattern("//" + RE2::QuoteMeta(iam_host) + "/locations/[^/]+/workforcePools/");
  return RE2::PartialMatch(audience, pattern);
}

// The version after "aws": a decimal integer with an optional sign, nothing else.
std::optional<std::int64_t> ParseAwsVersion(std::string_view s) {
  // from_chars accepts a minus sign but no plus, so a plus is stripped by hand, and "+-1" is
  // refused explicitly because the remainder would otherwise parse as -1.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  std::int64_t n = 0;
  const char* const end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, n);
  // Parsing must consume the whole text: "1x" stops early and a number too large for 64 bits
  // reports an error, and both give no version.
  if (s.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

// The two rules of a certificate object: exactly one of the default configuration and a
// configuration location.
base::Error CheckCertificate(const credsfile::CertificateConfig& c) {
  // Both newSubjectTokenProvider and client apply these rules, so each can be called without the
  // other. An empty error means the object passed.
  const bool has_location = !c.CertificateConfigLocation.empty();
  if (!c.UseDefaultCertificateConfig && !has_location) {
    return base::Error(
        "credentials: \"certificate\" object must either specify a certificate_config_location or "
        "use_default_certificate_config should be true");
  }
  if (c.UseDefaultCertificateConfig && has_location) {
    return base::Error(
        "credentials: \"certificate\" object cannot specify both a certificate_config_location and "
        "use_default_certificate_config=true");
  }
  return {};
}

base::Result<std::unique_ptr<const subjectTokenProvider>> ExecutableSource(const Options& opts,
                                                                           const credsfile::ExecutableConfig& e,
                                                                           RequestOptions req) {
  if (e.Command.empty()) {
    return base::Fail(base::Error("credentials: missing `command` field \u2014 executable command must be provided"));
  }
  base::Duration timeout = kExecutableDefaultTimeout;
  // Zero means that no time-out was given and keeps the default of 30 seconds. Another value must
  // lie in the range, ends included: 5000 and 120000 pass, while 4999 and negative values are
  // refused rather than clamped.
  if (e.TimeoutMillis != 0) {
    const std::chrono::milliseconds given(e.TimeoutMillis);
    if (given < kExecutableMinimumTimeout || given > kExecutableMaximumTimeout) {
      return base::Fail(base::Errorf(
          "credentials: invalid `timeout_millis` field \u2014 executable timeout must be between %v and %v seconds",
          std::chrono::duration_cast<std::chrono::seconds>(kExecutableMinimumTimeout).count(),
          std::chrono::duration_cast<std::chrono::seconds>(kExecutableMaximumTimeout).count()));
    }
    timeout = given;
  }
  auto src = std::make_unique<executableSubjectProvider>();
  src->Command = e.Command;
  src->Timeout = timeout;
  src->OutputFile = e.OutputFile;
  src->client = opts.Client;
  src->reqOpts = std::move(req);
  // Handed on so that the command can be told which service account its token will be used for.
  src->ServiceAccountImpersonationURL = opts.ServiceAccountImpersonationURL;
  return std::unique_ptr<const subjectTokenProvider>(std::move(src));
}

}  // namespace

base::Error validate(const Options& opts) {
  if (opts.Audience.empty()) return base::Error("externalaccount: Audience must be set");
  if (opts.SubjectTokenType.empty()) return base::Error("externalaccount: Subject token type must be set");
  if (!opts.WorkforcePoolUserProject.empty() && !IsWorkforcePoolAudience(opts.Audience)) {
    return base::Error(
        "externalaccount: workforce_pool_user_project should not be set for non-workforce pool credentials");
  }
  // Counts the sources that are set; a credential source together with an AWS supplier gives 2 and
  // is refused. This is what lets newSubjectTokenProvider take the first source it finds without
  // hiding another.
  const int sources = int{opts.CredentialSource.has_value()} + int{opts.SubjectTokenProvider != nullptr} +
                      int{opts.AwsSecurityCredentialsProvider != nullptr};
  if (sources == 0) return base::Error(base::Sprintf("externalaccount: one of %s must be set", kSourcesMessage));
  if (sources > 1) return base::Error(base::Sprintf("externalaccount: only one of %s must be set", kSourcesMessage));
  return {};
}

void resolveTokenURL(Options& opts) {
  // The early return makes a second call a no-op. A record used once keeps its first URL even if
  // its universe domain is changed later.
  if (!opts.TokenURL.empty()) return;
  const deployment::Values& v = deployment::Get();
  const std::string_view universe = opts.UniverseDomain.empty() ? v.default_universe_domain : opts.UniverseDomain;
  opts.TokenURL = deployment::FillUniverseDomain("https://" + v.sts_host_template + "/v1/token", universe);
}

base::Result<std::unique_ptr<const subjectTokenProvider>> newSubjectTokenProvider(const Options& opts) {
  using Out = std::unique_ptr<const subjectTokenProvider>;
  // Moved into the one branch that needs it; each such branch returns, so it is not read again
  // afterwards.
  RequestOptions req{.Audience = opts.Audience, .SubjectTokenType = opts.SubjectTokenType};
  const internallog::LoggerPtr logger = internallog::New(opts.Logger);

  // After validate at most one source is set, so the order of these tests matters only to a caller
  // that skips validate.
  if (opts.AwsSecurityCredentialsProvider) {
    auto src = std::make_unique<awsSubjectProvider>();
    src->TargetResource = opts.Audience;
    src->securityCredentialsProvider = opts.AwsSecurityCredentialsProvider;
    src->reqOpts = std::move(req);
    src->logger = logger;
    return Out(std::move(src));
  }
  if (opts.SubjectTokenProvider) return Out(std::make_unique<programmaticProvider>(std::move(req), opts.SubjectTokenProvider));
  if (!opts.CredentialSource) return base::Fail(base::Error("credentials: unable to parse credential source"));

  const credsfile::CredentialSource& cs = *opts.CredentialSource;
  // Bare "aws" is not taken as an AWS environment and falls through to the other kinds. "aws1" is
  // accepted, "aws2" is reported as unsupported, and "awsx" as a source that cannot be parsed.
  if (cs.EnvironmentID.size() > 3 && cs.EnvironmentID.starts_with("aws")) {
    const std::optional<std::int64_t> version = ParseAwsVersion(std::string_view(cs.EnvironmentID).substr(3));
    if (!version) return base::Fail(base::Error("credentials: unable to parse credential source"));
    if (*version != 1) {
      return base::Fail(base::Errorf("credentials: aws version '%d' is not supported in the current build", *version));
    }
    auto src = std::make_unique<awsSubjectProvider>();
    src->EnvironmentID = cs.EnvironmentID;
    src->RegionURL = cs.RegionURL;
    src->RegionalCredVerificationURL = cs.RegionalCredVerificationURL;
    // In an AWS source the general URL field holds the credential address. The AWS test must
    // therefore come before the plain URL test below, which would otherwise claim such a source.
    src->CredVerificationURL = cs.URL;
    src->TargetResource = opts.Audience;
    src->Client = opts.Client;
    src->logger = logger;
    src->IMDSv2SessionTokenURL = cs.IMDSv2SessionTokenURL;
    src->reqOpts = std::move(req);
    return Out(std::move(src));
  }
  // A source that names both a file and a URL is read from the file.
  if (!cs.File.empty()) return Out(std::make_unique<fileSubjectProvider>(cs.File, cs.Format));
  if (!cs.URL.empty()) {
    // NewTokenProvider has filled in a client by this point, so this error meets only direct
    // callers that left it null.
    if (!opts.Client) return base::Fail(base::Error("credentials: a URL credential source needs an HTTP client"));
    return Out(std::make_unique<urlSubjectProvider>(cs.URL, cs.Headers, cs.Format, opts.Client, logger));
  }
  if (cs.Executable) return ExecutableSource(opts, *cs.Executable, std::move(req));
  if (cs.Certificate) {
    const credsfile::CertificateConfig& c = *cs.Certificate;
    if (base::Error err = CheckCertificate(c)) return base::Fail(std::move(err));
    // An empty configuration path: the default configuration.
    return Out(std::make_unique<x509Provider>(c.TrustChainPath, c.CertificateConfigLocation));
  }
  return base::Fail(base::Error("credentials: unable to parse credential source"));
}

base::Result<ClientPtr> client(const Options& opts) {
  if (opts.CredentialSource && opts.CredentialSource->Certificate) {
    const credsfile::CertificateConfig& c = *opts.CredentialSource->Certificate;
    // A caller's own client is replaced only when the configuration names a location; with the
    // default certificate configuration it is kept and the certificate rules are not checked here.
    if (opts.IsDefaultClient || !c.CertificateConfigLocation.empty()) {
      if (base::Error err = CheckCertificate(c)) return base::Fail(std::move(err));
      return createX509Client(c.CertificateConfigLocation);
    }
  }
  return opts.Client;
}

std::string metricsHeaderValue(const Options& opts, std::string_view source_type) {
  const deployment::Values& v = deployment::Get();
  // For a file source without impersonation or a configured lifetime the value ends in
  // "source/file sa-impersonation/false config-lifetime/false". A lifetime of 0 seconds counts as
  // not configured.
  return base::Sprintf("%s/%s auth/%s halvane-byoid-sdk source/%s sa-impersonation/%t config-lifetime/%t",
                       deployment::kAPIClientRuntimeKey,
                       transport::hurm::NormalizeVersion(v.runtime_version, v.runtime_version_prefix), "unknown",
                       source_type, !opts.ServiceAccountImpersonationURL.empty(),
                       opts.ServiceAccountImpersonationLifetimeSeconds != 0);
}

// The metrics value is computed from the members opts_ and stp_, because the parameters have been
// moved from by then. This depends on metrics_ being declared after both in the class, since
// members are initialized in declaration order. A null clock becomes the real one.
tokenProvider::tokenProvider(ClientPtr client, internallog::LoggerPtr logger, Options opts,
                             std::shared_ptr<const subjectTokenProvider> stp, std::shared_ptr<const base::Clock> clock)
    : client_(std::move(client)),
      logger_(std::move(logger)),
      opts_(std::move(opts)),
      stp_(std::move(stp)),
      clock_(clock ? std::move(clock) : base::RealClock()),
      metrics_(metricsHeaderValue(opts_, stp_->providerType())) {}

base::Result<auth::Token> tokenProvider::Token(const base::ContextPtr& ctx) const {
  auto subject = stp_->subjectToken(ctx);
  if (!subject) return base::Fail(subject.error());

  stsexchange::ExchangeOptions ex{
      .Client = client_,
      .Logger = logger_,
      .TokenURL = opts_.TokenURL,
      .Request = {.GrantType = std::string(stsexchange::kGrantTypeTokenExchange),
                  .Audience = opts_.Audience,
                  .Scope = opts_.Scopes,
                  .RequestedTokenType = std::string(stsexchange::kRequestedTokenTypeAccessToken),
                  .SubjectToken = std::move(*subject),
                  .SubjectTokenType = opts_.SubjectTokenType},
      .Authentication = {.AuthStyle = StyleBasicAuth, .ClientID = opts_.ClientID, .ClientSecret = opts_.ClientSecret},
  };
  ex.Headers.Set("Content-Type", "application/x-www-form-urlencoded");
  ex.Headers.Add("x-hlvn-api-client", metrics_);
  // The user project is sent only when there is no client ID; with one, the request carries the
  // client's credentials and no extra options.
  if (!opts_.WorkforcePoolUserProject.empty() && opts_.ClientID.empty()) {
    ex.ExtraOptions = std::map<std::string, nlohmann::json>{{"userProject", opts_.WorkforcePoolUserProject}};
  }
  auto answer = stsexchange::ExchangeToken(ctx, ex);
  if (!answer) return base::Fail(answer.error());
  // Read after the exchange, so the lifetime counts from the arrival of the answer: with
  // expires_in 3600, an answer at 1700000000 expires at 1700003600.
  const auto now = platform::walltime::Time::FromTimePoint(clock_->Now());
  auto expiry = ExpiryFromExpiresIn(now, answer->ExpiresIn);
  // Covers both a failed computation and one that yields no time, so a token without a usable
  // expiry does not reach the cache.
  if (!expiry || !*expiry) return base::Fail(base::Error("credentials: got invalid expiry from security token service"));
  return auth::Token{.Value = std::move(answer->AccessToken), .Type = std::move(answer->TokenType), .Expiry = **expiry};
}

base::Result<std::shared_ptr<const TokenProvider>> NewTokenProvider(Options& opts) {
  // Runs before the first write, so options that fail here are left as the caller gave them. Later
  // failures return with the defaults already filled in.
  if (base::Error err = validate(opts)) return base::Fail(std::move(err));
  resolveTokenURL(opts);
  // Must precede the next two steps: a URL source refuses a null client, and client reads
  // IsDefaultClient to decide whether a certificate may replace it.
  if (!opts.Client) {
    opts.Client = internal::DefaultClient();
    opts.IsDefaultClient = true;
  }
  const internallog::LoggerPtr logger = internallog::New(opts.Logger);
  auto stp = newSubjectTokenProvider(opts);
  if (!stp) return base::Fail(stp.error());
  // May differ from opts.Client. Subject tokens are fetched with the client in the options, while
  // the exchange and the impersonation call use this one.
  auto exchange_client = client(opts);
  if (!exchange_client) return base::Fail(exchange_client.error());

  if (opts.ServiceAccountImpersonationURL.empty()) {
    return NewCachedTokenProvider(std::make_shared<tokenProvider>(*exchange_client, logger, opts, std::move(*stp)));
  }
  // The caller's scopes are saved before they are overwritten, and the overwrite comes before
  // tokenProvider copies the options. With scopes {"a"}, the exchange asks for the cloud-platform
  // scope and the impersonation for "a". The record keeps the replaced scopes, so a caller
  // building from it again must set them anew.
  std::vector<std::string> scopes = opts.Scopes;
  opts.Scopes = {deployment::CloudPlatformScope()};
  auto source = NewCachedTokenProvider(std::make_shared<tokenProvider>(*exchange_client, logger, opts, std::move(*stp)));
  auto imp = std::make_shared<impersonate::Options>();
  imp->Tp = std::move(source);
  imp->URL = opts.ServiceAccountImpersonationURL;
  imp->Scopes = std::move(scopes);
  imp->TokenLifetimeSeconds = opts.ServiceAccountImpersonationLifetimeSeconds;
  imp->Client = *exchange_client;
  imp->Logger = logger;
  // Checked once all fields are filled in, and before the options are handed to the outer cache.
  // When that cache refreshes, the impersonation step takes its token from the inner one, which
  // goes back to the exchange only when its own token needs renewal.
  if (base::Error err = imp->Validate()) return base::Fail(std::move(err));
  return NewCachedTokenProvider(std::move(imp));
}

}  // namespace cloud::auth::credentials::externalaccount
