#include "cloud/auth/internal/credsfile/credsfile.h"

#include <utility>

#include "base/env.h"
#include "base/format.h"
#include "base/error.h"
#include "cloud/auth/internal/credsfile/internal/platform.h"
#include "cloud/platform/process/process.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/platform/url/url.h"

namespace cloud::auth::internal::credsfile {
namespace {

namespace strictjson = platform::strictjson;

// Decodes `data` as one object and fills a T with `read`.
template <class T, class Read>
base::Result<T> Decode(std::string_view data, Read read) {
  auto doc = strictjson::Document::Parse(data);
  if (!doc) return std::unexpected(doc.error());
  const strictjson::Value root = doc->root();
  if (root.kind() != strictjson::Kind::kObject) {
    return std::unexpected(strictjson::UnmarshalTypeError(root, "", "object"));
  }
  T out{};
  strictjson::Reader r(root);
  read(r, out);
  if (base::Error err = r.Err()) return std::unexpected(std::move(err));
  return out;
}

void ReadConfig3LO(strictjson::Reader& r, Config3LO& c) {
  r.String("client_id", c.ClientID)
      .String("client_secret", c.ClientSecret)
      .Strings("redirect_uris", c.RedirectURIs)
      .String("auth_uri", c.AuthURI)
      .String("token_uri", c.TokenURI);
}

// A nested object kept in `out` when it is present and not null.
template <class T, class Read>
void OptionalObject(strictjson::Reader& r, std::string_view name, std::optional<T>& out, Read read) {
  T value{};
  bool present = false;
  r.Object(name, [&](strictjson::Reader& nested) { read(nested, value); }, &present);
  if (present && !r.Err()) out = std::move(value);
}

void ReadCredentialSource(strictjson::Reader& r, CredentialSource& s) {
  r.String("file", s.File).String("url", s.URL).StringMap("headers", s.Headers);
  OptionalObject(r, "executable", s.Executable, [](strictjson::Reader& e, ExecutableConfig& c) {
    e.String("command", c.Command).Int("timeout_millis", c.TimeoutMillis).String("output_file", c.OutputFile);
  });
  OptionalObject(r, "certificate", s.Certificate, [](strictjson::Reader& e, CertificateConfig& c) {
    e.Bool("use_default_certificate_config", c.UseDefaultCertificateConfig)
        .String("certificate_config_location", c.CertificateConfigLocation)
        .String("trust_chain_path", c.TrustChainPath);
  });
  r.String("environment_id", s.EnvironmentID)
      .String("region_url", s.RegionURL)
      .String("regional_cred_verification_url", s.RegionalCredVerificationURL)
      .String("cred_verification_url", s.CredVerificationURL)
      .String("imdsv2_session_token_url", s.IMDSv2SessionTokenURL);
  OptionalObject(r, "format", s.Format, [](strictjson::Reader& e, Format& f) {
    e.String("type", f.Type).String("subject_token_field_name", f.SubjectTokenFieldName);
  });
}

}  // namespace

base::Result<std::string> ParseFileType(std::string_view data) {
  return Decode<std::string>(data, [](strictjson::Reader& r, std::string& type) { r.String("type", type); });
}

base::Result<ServiceAccountFile> ParseServiceAccount(std::string_view data) {
  return Decode<ServiceAccountFile>(data, [](strictjson::Reader& r, ServiceAccountFile& f) {
    r.String("type", f.Type)
        .String("project_id", f.ProjectID)
        .String("private_key_id", f.PrivateKeyID)
        .String("private_key", f.PrivateKey)
        .String("client_email", f.ClientEmail)
        .String("client_id", f.ClientID)
        .String("auth_uri", f.AuthURL)
        .String("token_uri", f.TokenURL)
        .String("universe_domain", f.UniverseDomain);
  });
}

base::Result<UserCredentialsFile> ParseUserCredentials(std::string_view data) {
  return Decode<UserCredentialsFile>(data, [](strictjson::Reader& r, UserCredentialsFile& f) {
    r.String("type", f.Type)
        .String("client_id", f.ClientID)
        .String("client_secret", f.ClientSecret)
        .String("quota_project_id", f.QuotaProjectID)
        .String("refresh_token", f.RefreshToken)
        .String("universe_domain", f.UniverseDomain);
  });
}

base::Result<ExternalAccountFile> ParseExternalAccount(std::string_view data) {
  return Decode<ExternalAccountFile>(data, [](strictjson::Reader& r, ExternalAccountFile& f) {
    r.String("type", f.Type)
        .String("client_id", f.ClientID)
        .String("client_secret", f.ClientSecret)
        .String("audience", f.Audience)
        .String("subject_token_type", f.SubjectTokenType)
        .String("service_account_impersonation_url", f.ServiceAccountImpersonationURL)
        .String("token_url", f.TokenURL);
    OptionalObject(r, "credential_source", f.CredentialSource, ReadCredentialSource);
    r.String("token_info_url", f.TokenInfoURL);
    OptionalObject(r, "service_account_impersonation", f.ServiceAccountImpersonation,
                   [](strictjson::Reader& e, ServiceAccountImpersonationInfo& i) {
                     e.Int("token_lifetime_seconds", i.TokenLifetimeSeconds);
                   });
    r.String("quota_project_id", f.QuotaProjectID)
        .String("workforce_pool_user_project", f.WorkforcePoolUserProject)
        .String("universe_domain", f.UniverseDomain);
  });
}

base::Result<ExternalAccountAuthorizedUserFile> ParseExternalAccountAuthorizedUser(std::string_view data) {
  return Decode<ExternalAccountAuthorizedUserFile>(data, [](strictjson::Reader& r, ExternalAccountAuthorizedUserFile& f) {
    r.String("type", f.Type)
        .String("audience", f.Audience)
        .String("client_id", f.ClientID)
        .String("client_secret", f.ClientSecret)
        .String("refresh_token", f.RefreshToken)
        .String("token_url", f.TokenURL)
        .String("token_info_url", f.TokenInfoURL)
        .String("revoke_url", f.RevokeURL)
        .String("quota_project_id", f.QuotaProjectID)
        .String("universe_domain", f.UniverseDomain);
  });
}

base::Result<ImpersonatedServiceAccountFile> ParseImpersonatedServiceAccount(std::string_view data) {
  return Decode<ImpersonatedServiceAccountFile>(data, [](strictjson::Reader& r, ImpersonatedServiceAccountFile& f) {
    r.String("type", f.Type)
        .String("service_account_impersonation_url", f.ServiceAccountImpersonationURL)
        .Strings("delegates", f.Delegates)
        .Strings("scopes", f.Scopes)
        .Raw("source_credentials", f.CredSource)
        .String("universe_domain", f.UniverseDomain);
  });
}

base::Result<WVNTServiceAccountFile> ParseWVNTServiceAccount(std::string_view data) {
  return Decode<WVNTServiceAccountFile>(data, [](strictjson::Reader& r, WVNTServiceAccountFile& f) {
    r.String("type", f.Type)
        .String("format_version", f.FormatVersion)
        .String("project", f.Project)
        .String("name", f.Name)
        .String("ca_cert_path", f.CertPath)
        .String("private_key_id", f.PrivateKeyID)
        .String("private_key", f.PrivateKey)
        .String("token_uri", f.TokenURL)
        .String("universe_domain", f.UniverseDomain);
  });
}

base::Result<ClientCredentialsFile> ParseClientCredentials(std::string_view data) {
  return Decode<ClientCredentialsFile>(data, [](strictjson::Reader& r, ClientCredentialsFile& f) {
    OptionalObject(r, "web", f.Web, ReadConfig3LO);
    OptionalObject(r, "installed", f.Installed, ReadConfig3LO);
    r.String("universe_domain", f.UniverseDomain);
  });
}

std::string GetFileNameFromEnv() { return base::Getenv(kCredentialsEnvVar); }

std::string WellKnownBase() {
  return WellKnownBaseFrom(base::Getenv("APPDATA"), base::Getenv("HOME"), [] {
    auto home = platform::process::CurrentUserHomeDir();
    return home ? *home : std::string();
  });
}

std::string WellKnownFile(std::string_view file_name) {
  std::string base = WellKnownBase();
  if (base.empty()) return "";
  const char separator = internal::PathSeparator();
  if (base.back() != separator) base += separator;
  base += kUserConfigFolder;
  base += separator;
  base += file_name;
  return base;
}

std::string GetWellKnownFileName() { return WellKnownFile(kWellKnownCredentialsFile); }

base::Error CheckSecretEndpoint(std::string_view member, std::string_view raw_url) {
  if (raw_url.empty()) return {};
  auto u = platform::url::Parse(raw_url);
  if (!u) return base::Errorf("credentials: invalid %q: %w", member, u.error());
  if (platform::url::KeepsSecrets(*u)) return {};
  return base::Errorf("credentials: %q must be an https URL: %q", member, platform::url::Redact(raw_url));
}

}  // namespace cloud::auth::internal::credsfile
