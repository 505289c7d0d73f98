// credsfile: the credentials documents the credentials library reads (service accounts, user
// refresh tokens, external accounts, impersonated accounts, WVNT accounts, OAuth client secrets),
// how the kind of a document is recognised, and where the user's well-known files lie.
//
// Documents are only read, never written. Every parser decodes strictly: member names match
// exactly, a null member counts as absent, unknown members are ignored, a member of the wrong
// type (a quoted number, a number for a text) is an error naming it, and a document that is not a
// JSON object is an error. No parser checks "type" or the values of the fields; the handlers of
// the kinds do that.
//
// Pure functions over their input; the environment is read at each call. Any thread, as long as
// no thread changes the environment at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace cloud::auth::internal::credsfile {

// The values of "type".
inline constexpr std::string_view kServiceAccountKey = "service_account";
inline constexpr std::string_view kUserCredentialsKey = "authorized_user";
inline constexpr std::string_view kExternalAccountKey = "external_account";
inline constexpr std::string_view kExternalAccountAuthorizedUserKey = "external_account_authorized_user";
inline constexpr std::string_view kImpersonatedServiceAccountKey = "impersonated_service_account";
inline constexpr std::string_view kWVNTServiceAccountKey = "wvnt_service_account";

// The environment variable that names a credentials document.
inline constexpr const char* kCredentialsEnvVar = "HALVANE_APPLICATION_CREDENTIALS";
// The folder of the user's configuration in the well-known base, and the credentials file in it.
inline constexpr std::string_view kUserConfigFolder = "halvcloud";
inline constexpr std::string_view kWellKnownCredentialsFile = "application_default_credentials.json";

struct ServiceAccountFile {
  std::string Type;
  std::string ProjectID;     // "project_id"
  std::string PrivateKeyID;  // "private_key_id": the "kid" of its JWTs
  std::string PrivateKey;    // "private_key": PEM (PKCS #8, PKCS #1 or SEC 1)
  std::string ClientEmail;   // "client_email": the issuer of its JWTs
  std::string ClientID;      // "client_id"
  std::string AuthURL;       // "auth_uri"
  std::string TokenURL;      // "token_uri": empty means the default token endpoint
  std::string UniverseDomain;
};

struct UserCredentialsFile {
  std::string Type;
  std::string ClientID;
  std::string ClientSecret;
  std::string QuotaProjectID;
  std::string RefreshToken;
  std::string UniverseDomain;
};

struct ExecutableConfig {
  std::string Command;
  std::int64_t TimeoutMillis = 0;  // "timeout_millis"
  std::string OutputFile;
};

struct CertificateConfig {
  bool UseDefaultCertificateConfig = false;
  std::string CertificateConfigLocation;
  std::string TrustChainPath;
};

struct Format {
  std::string Type;                   // "type": how a file or URL answer holds the token
  std::string SubjectTokenFieldName;  // "subject_token_field_name"
};

// Where an external account's subject token comes from ("credential_source").
struct CredentialSource {
  std::string File;
  std::string URL;
  std::map<std::string, std::string> Headers;  // sent with the "url" request
  std::optional<ExecutableConfig> Executable;
  std::optional<CertificateConfig> Certificate;
  std::string EnvironmentID;  // names an AWS source and its version
  std::string RegionURL;
  std::string RegionalCredVerificationURL;
  std::string CredVerificationURL;
  std::string IMDSv2SessionTokenURL;  // "imdsv2_session_token_url"
  std::optional<credsfile::Format> Format;
};

struct ServiceAccountImpersonationInfo {
  std::int64_t TokenLifetimeSeconds = 0;  // "token_lifetime_seconds"
};

struct ExternalAccountFile {
  std::string Type;
  std::string ClientID;
  std::string ClientSecret;
  std::string Audience;
  std::string SubjectTokenType;
  std::string ServiceAccountImpersonationURL;
  std::string TokenURL;  // "token_url": the security token service
  std::optional<credsfile::CredentialSource> CredentialSource;
  std::string TokenInfoURL;
  std::optional<ServiceAccountImpersonationInfo> ServiceAccountImpersonation;
  std::string QuotaProjectID;
  std::string WorkforcePoolUserProject;
  std::string UniverseDomain;
};

struct ExternalAccountAuthorizedUserFile {
  std::string Type;
  std::string Audience;
  std::string ClientID;
  std::string ClientSecret;
  std::string RefreshToken;
  std::string TokenURL;      // "token_url"
  std::string TokenInfoURL;  // "token_info_url"
  std::string RevokeURL;     // "revoke_url"
  std::string QuotaProjectID;
  std::string UniverseDomain;
};

struct ImpersonatedServiceAccountFile {
  std::string Type;
  std::string ServiceAccountImpersonationURL;
  std::vector<std::string> Delegates;
  std::vector<std::string> Scopes;  // used when the caller gives none
  // "source_credentials": a whole credentials document, the exact bytes of the input; empty
  // when the member is absent or null.
  std::string CredSource;
  std::string UniverseDomain;
};

struct WVNTServiceAccountFile {
  std::string Type;
  std::string FormatVersion;
  std::string Project;
  std::string Name;
  std::string CertPath;  // "ca_cert_path": the CA bundle of the token endpoint
  std::string PrivateKeyID;
  std::string PrivateKey;
  std::string TokenURL;  // "token_uri"
  std::string UniverseDomain;
};

// One client of an OAuth client-secrets document.
struct Config3LO {
  std::string ClientID;
  std::string ClientSecret;
  std::vector<std::string> RedirectURIs;  // "redirect_uris"
  std::string AuthURI;                    // "auth_uri"
  std::string TokenURI;                   // "token_uri"
};

// An OAuth client-secrets document; it carries no "type".
struct ClientCredentialsFile {
  std::optional<Config3LO> Web;
  std::optional<Config3LO> Installed;
  std::string UniverseDomain;
};

// The text under "type", "" when it is absent or null; the decoding error for anything that is
// not a JSON object or whose "type" is not a text.
base::Result<std::string> ParseFileType(std::string_view data);

// The record of each kind, or the decoding error.
base::Result<ServiceAccountFile> ParseServiceAccount(std::string_view data);
base::Result<UserCredentialsFile> ParseUserCredentials(std::string_view data);
base::Result<ExternalAccountFile> ParseExternalAccount(std::string_view data);
base::Result<ExternalAccountAuthorizedUserFile> ParseExternalAccountAuthorizedUser(std::string_view data);
base::Result<ImpersonatedServiceAccountFile> ParseImpersonatedServiceAccount(std::string_view data);
base::Result<WVNTServiceAccountFile> ParseWVNTServiceAccount(std::string_view data);
base::Result<ClientCredentialsFile> ParseClientCredentials(std::string_view data);

// The value of HALVANE_APPLICATION_CREDENTIALS ("" when unset).
std::string GetFileNameFromEnv();

// The folder under which the user's configuration lies: APPDATA when it is set and not empty;
// otherwise, on systems other than Windows, "<home>/.config", the home being HOME when set and
// not empty, else the home folder of the account this process runs as. "" when there is none:
// then the user has no well-known files (a relative path would read from the working folder).
std::string WellKnownBase();
// The rule of WellKnownBase over given values: `account_home` is called only when `appdata` and
// `home` are both empty, and "" from it means the account has no home.
std::string WellKnownBaseFrom(std::string_view appdata, std::string_view home,
                              const std::function<std::string()>& account_home);
// "<base>/halvcloud/<file_name>" (with the system's separator) in WellKnownBase, or "" when
// there is no base.
std::string WellKnownFile(std::string_view file_name);
// The user's well-known credentials file, WellKnownFile("application_default_credentials.json").
std::string GetWellKnownFileName();

// Checks an endpoint that a document names and that will receive the document's secrets (a
// token endpoint, an impersonation URL): it must be an absolute "https" URL, or "http" on a
// loopback host (127.0.0.0/8, ::1, "localhost"). `member` names the document's member in the
// error: `credentials: "token_uri" must be an https URL: "http://…"`. An empty URL passes (the
// caller's default applies).
base::Error CheckSecretEndpoint(std::string_view member, std::string_view raw_url);

}  // namespace cloud::auth::internal::credsfile
