/*
 * Chooses one source of credentials and turns it into a Credentials object. DetectDefault
 * validates the options, then tries the sources in order and stops at the first that applies.
 * Documents from all sources meet in ReadCredentialsFileJSON, which tries the client-secrets form
 * first and hands the rest to fileCredentials. The metadata server is probed only when no document
 * was found.
 */
#include "cloud/auth/credentials/detect.h"

#include "base/format.h"
#include "cloud/auth/credentials/file_credentials.h"
#include "cloud/auth/internal/credsfile/credsfile.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/oauth3lo.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/file/file.h"

namespace cloud::auth::credentials {
namespace {

namespace credsfile = internal::credsfile;

// The three-legged options of an OAuth client-secrets document, or nothing when `b` is not one
// (it does not decode as one, or its client has no redirect URI).
std::optional<Options3LO> ClientCredConfigFromJSON(std::string_view b, const DetectOptions& opts) {
  auto file = credsfile::ParseClientCredentials(b);
  if (!file.has_value()) return std::nullopt;
  // A "web" client wins over an "installed" one. If it has no redirect URI, the installed client
  // is not tried and the document is treated as a typed one. The reference points into `file`,
  // which must outlive it.
  const std::optional<credsfile::Config3LO>& config = file->Web.has_value() ? file->Web : file->Installed;
  if (!config.has_value() || config->RedirectURIs.empty()) return std::nullopt;
  Options3LO o;
  o.ClientID = config->ClientID;
  o.ClientSecret = config->ClientSecret;
  o.RedirectURL = config->RedirectURIs.front();
  o.Scopes = opts.scopes();
  o.AuthURL = config->AuthURI;
  o.TokenURL = config->TokenURI;
  o.Client = opts.client();
  o.Logger = opts.logger();
  o.EarlyTokenExpiry = opts.EarlyTokenRefresh;
  o.AuthHandlerOpts = opts.AuthHandlerOptions;
  o.AuthStyle = StyleInForm;
  return o;
}

base::Result<std::shared_ptr<const Credentials>> ReadCredentialsFileJSON(std::string_view b, DetectOptions& opts) {
  if (std::optional<Options3LO> config = ClientCredConfigFromJSON(b, opts)) {
    // This is a hard error, not a reason to try the typed form: the document has already been
    // recognized as client secrets.
    if (!config->AuthHandlerOpts.has_value()) {
      return base::Fail(base::Errorf("credentials: auth handler must be specified for this credential filetype"));
    }
    // The token endpoint receives the client secret.
    if (base::Error err = credsfile::CheckSecretEndpoint("token_uri", config->TokenURL)) return base::Fail(err);
    auto tp = New3LOTokenProvider(&*config);
    if (!tp.has_value()) return base::Fail(tp.error());
    CredentialsOptions copts;
    copts.TokenProvider = *tp;
    copts.JSON = std::string(b);
    return NewCredentials(std::move(copts));
  }
  return fileCredentials(b, opts);
}

base::Result<std::shared_ptr<const Credentials>> ReadCredentialsFile(const std::string& path, DetectOptions& opts) {
  // The size limit keeps a wrong path, such as one to a huge file, from being read whole into
  // memory.
  auto b = platform::file::ReadFile(path, platform::file::kMaxDocumentSize);
  if (!b.has_value()) return base::Fail(b.error());
  return ReadCredentialsFileJSON(*b, opts);
}

}  // namespace

bool OnHVRK() { return metadata::OnHVRKWithContext(base::Background()); }

base::Result<std::shared_ptr<const Credentials>> DetectDefault(DetectOptions* opts) {
  if (opts == nullptr) return base::Fail(base::Errorf("credentials: options must be provided"));
  // The checks come before any file or network access, so contradictory options fail the same way
  // on every machine.
  if (!opts->Scopes.empty() && !opts->Audience.empty()) {
    return base::Fail(base::Errorf("credentials: both scopes and audience were provided"));
  }
  if (!opts->CredentialsJSON.empty() && !opts->CredentialsFile.empty()) {
    return base::Fail(base::Errorf("credentials: both credentials file and JSON were provided"));
  }
  if (!opts->CredentialsJSON.empty()) return ReadCredentialsFileJSON(opts->CredentialsJSON, *opts);
  if (!opts->CredentialsFile.empty()) return ReadCredentialsFile(opts->CredentialsFile, *opts);
  // A file named by the environment was chosen on purpose, so failing to read it is reported and
  // the search does not go on.
  if (std::string path = credsfile::GetFileNameFromEnv(); !path.empty()) return ReadCredentialsFile(path, *opts);
  if (std::string path = credsfile::GetWellKnownFileName(); !path.empty()) {
    // An unreadable well-known file, for whatever reason, only means the user has none.
    auto b = platform::file::ReadFile(path, platform::file::kMaxDocumentSize);
    // Only the read may fail quietly. Once the file has been read, a malformed document is
    // returned as an error and does not fall through to the metadata server.
    if (b.has_value()) return ReadCredentialsFileJSON(*b, *opts);
  }
  // The probe may need the network, so it comes last and is skipped whenever a document decides
  // the outcome.
  if (OnHVRK()) return ComputeCredentials(*opts);
  return base::Fail(base::Errorf("credentials: could not find default credentials. See %v for more information",
                                 deployment::Get().credentials_help_url));
}

}  // namespace cloud::auth::credentials
