/*
 * Resolves what a client's options left unset and checks that the options can be used together.
 * The getters choose between explicit fields, defaults and, for some, environment variables at the
 * time of the call and cache nothing, so a later change shows in the next answer. Validate looks
 * at the fields alone and stops at the first broken rule, so the order of its checks decides which
 * message a caller sees.
 */
#include "cloud/transport/internal/settings.h"

#include "base/env.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/env/env.h"
#include "cloud/transport/internal/impersonate/config.h"

namespace cloud::transport::internal {

const std::vector<std::string>& DialSettings::GetScopes() const { return Scopes.empty() ? DefaultScopes : Scopes; }

const std::string& DialSettings::GetAudience() const { return Audiences.empty() ? DefaultAudience : Audiences[0]; }

bool DialSettings::IsNewAuthLibraryEnabled() const {
  // A value that is not a boolean counts as not given, so "yes" does not disable the library.
  if (platform::env::LookupBool("HALVANE_API_GO_EXPERIMENTAL_DISABLE_NEW_AUTH_LIB").value_or(false)) return false;
  if (EnableNewAuthLibrary || AuthCredentials || !AuthCredentialsJSON.empty() || !AuthCredentialsFile.empty()) {
    return true;
  }
  return platform::env::LookupBool("HALVANE_API_GO_EXPERIMENTAL_ENABLE_NEW_AUTH_LIB").value_or(false);
}

std::pair<std::string, CredType> DialSettings::GetAuthCredentialsJSON() const {
  // The type goes only with the typed document. The plain one is returned with an empty type even
  // when AuthCredentialsType is set.
  if (!AuthCredentialsJSON.empty()) return {AuthCredentialsJSON, AuthCredentialsType};
  return {CredentialsJSON, CredType()};
}

std::pair<std::string, CredType> DialSettings::GetAuthCredentialsFile() const {
  if (!AuthCredentialsFile.empty()) return {AuthCredentialsFile, AuthCredentialsType};
  return {CredentialsFile, CredType()};
}

std::string DialSettings::GetDefaultUniverseDomain() const { return deployment::Get().default_universe_domain; }

std::string DialSettings::GetUniverseDomain() const {
  if (!UniverseDomain.empty()) return UniverseDomain;
  if (std::string v = base::Getenv("HALVANE_CLOUD_UNIVERSE_DOMAIN"); !v.empty()) return v;
  return GetDefaultUniverseDomain();
}

// The comparison is exact, so a domain that differs only in letter case is not the default.
bool DialSettings::IsUniverseDomainHLNW() const { return GetUniverseDomain() == GetDefaultUniverseDomain(); }

base::Error DialSettings::Validate() const {
  if (SkipValidation) return {};
  if (NoAuth && (!APIKey.empty() || TokenSource || !CredentialsFile.empty() || !CredentialsJSON.empty() ||
                 Credentials || AuthCredentials || !AuthCredentialsJSON.empty() || !AuthCredentialsFile.empty())) {
    return base::Error("options.WithoutAuthentication is incompatible with any option that provides credentials");
  }
  // Only explicit values clash; DefaultScopes and DefaultAudience are not looked at.
  if (!Scopes.empty() && !Audiences.empty()) return base::Error("WithScopes is incompatible with WithAudience");
  // Credential sources; AuthCredentials is not one of them. A token source beside a
  // credentials file is the one pair allowed.
  const int sources = !APIKey.empty() + (Credentials != nullptr) + !CredentialsJSON.empty() +
                      !AuthCredentialsJSON.empty() + !AuthCredentialsFile.empty() + !CredentialsFile.empty() +
                      (TokenSource != nullptr);
  // A token source with a credentials file counts 2 and passes; an API key beside them makes it 3
  // and fails.
  if (sources > 1 && !(sources == 2 && TokenSource && !CredentialsFile.empty())) {
    return base::Error("multiple credential options provided");
  }
  if (GRPCConn && GRPCConnPool) return base::Error("WithGRPCConn is incompatible with WithConnPool");
  if (HTTPClient) {
    if (GRPCConnPool) return base::Error("WithHTTPClient is incompatible with WithConnPool");
    if (GRPCConn) return base::Error("WithHTTPClient is incompatible with WithGRPCConn");
    if (!GRPCDialOpts.empty()) return base::Error("WithHTTPClient is incompatible with gRPC dial options");
    if (!QuotaProject.empty()) return base::Error("WithHTTPClient is incompatible with QuotaProject");
    if (!RequestReason.empty()) return base::Error("WithHTTPClient is incompatible with RequestReason");
    if (ClientCertSource) return base::Error("WithHTTPClient is incompatible with WithClientCertSource");
  }
  // A non-zero pool size is enough to break the rule, so 1 is refused although it means one
  // connection, just as 0 does.
  if (ClientCertSource && (GRPCConn || GRPCConnPool || GRPCConnPoolSize != 0 || !GRPCDialOpts.empty())) {
    return base::Error("WithClientCertSource is currently only supported for HTTP. gRPC settings are incompatible");
  }
  // Scopes in either place satisfy the rule, but DefaultScopes do not.
  if (ImpersonationConfig && ImpersonationConfig->Scopes.empty() && Scopes.empty()) {
    return base::Error("WithImpersonatedCredentials requires scopes being provided");
  }
  return {};
}

}  // namespace cloud::transport::internal
