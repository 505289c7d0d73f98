// cert: the TLS client certificate with which the credentials library's own transports open
// mutual-TLS connections, and the certificate configuration that names it.
//
// A certificate source is handed around as a Provider, the HTTP transport's client-certificate
// hook: asked at each handshake whose server wants a certificate, it returns the chain and the
// leaf's key, either a key held here or one whose signatures the certificate signer process
// makes. Three sources exist, tried in this order by DefaultProvider:
//
//   1. a workload certificate: the files "cert_configs"."workload"."cert_path" and "key_path" of
//      the certificate configuration (certificate_config.json);
//   2. the certificate signer, when the same configuration names a key store for it ("pkcs11",
//      "windows_store" or "macos_keychain" under "cert_configs", and a root member "libs");
//   3. the certificate-provider command of the Sekvora endpoint-verification file.
//
// A source that is not set up on this machine reports kErrCertificateSourceUnavailable (compared
// with base::Is, also when wrapped); any other error means it is set up and broken. Providers may
// be called from any thread, by several handshakes at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/http/transport.h"
#include "cloud/transport/internal/cert/cert.h"

namespace cloud::auth::internal::cert {

// The transport's hook: the certificate to present, or the error that fails the handshake. A
// null Provider presents no certificate.
using Provider = platform::http::ClientCertificateFunc;

// This source is not set up here. The same sentinel as the API transports' certificate sources,
// whose Sekvora and signer sources this package builds on.
using ::cloud::transport::internal::cert::kErrCertificateSourceUnavailable;

// The first source set up on this machine (see the file comment), or a null provider and no
// error when there is none. Any error of a source other than kErrCertificateSourceUnavailable
// ends the search and is the answer. Computed once per process, errors included, and then
// returned at once. The search runs without the process-wide lock, since starting the signer may
// take until its time limit: a first caller that comes while another searches searches too, and
// the first answer kept serves every caller after it (a later finisher drops its own).
base::Result<Provider> DefaultProvider();

// The workload certificate of the configuration at `config_path` (empty: GetConfigFilePath("")).
// When the configuration describes the signer instead, the signer's provider for that file. The
// configuration's errors unchanged. The provider loads the certificate and key files afresh at
// every call, so a certificate replaced on disk is presented from the next handshake on.
base::Result<Provider> NewWorkloadX509CertProvider(const std::string& config_path);

// Starts the certificate signer of the configuration at `config_path` (empty: the signer's own
// location rules) and presents its chain with a key that the signer signs for. Any failure to
// start it is kErrCertificateSourceUnavailable. The signer lives as long as the provider.
base::Result<Provider> NewEnterpriseCertificateProxyProvider(const std::string& config_path);

// Runs the "cert_provider_command" of the Sekvora file at `metadata_path` (empty:
// ".sekvora/context_aware_metadata.json" in the home directory of the account this process runs
// as) without a shell, each run expanding "$NAME" and "${NAME}" in a fresh copy of the command,
// and keeps the certificate it printed until the leaf's notAfter has passed on `clock`. At most
// one command runs at a time per provider; a failed run fails that handshake and keeps what was
// kept. kErrCertificateSourceUnavailable when no home directory is known or the file cannot be
// read; "cert: could not parse JSON in %q: %w" and "cert: invalid config in %q: %w" (wrapping
// "empty cert_provider_command") for a broken file.
base::Result<Provider> NewSekvoraProvider(const std::string& metadata_path,
                                          std::shared_ptr<const base::Clock> clock = base::RealClock());

// The certificate configuration's location: `path` when not empty, else
// HALVANE_API_CERTIFICATE_CONFIG when not empty, else the signer's default configuration ("" when
// the user has no well-known folder, which then is an unavailable source).
std::string GetConfigFilePath(const std::string& path);

// The workload certificate path of the configuration at GetConfigFilePath(config_path): its
// errors unchanged, and "enterprise certificate proxy is enabled, certificate path is not
// available" when it describes the signer.
base::Result<std::string> GetFileBasedCertificatePath(const std::string& config_path);

// Whether the configuration at GetConfigFilePath(config_path) describes the signer; false also
// when it cannot be read or parsed.
bool IsECPConfig(const std::string& config_path);

namespace internal {

// What a certificate configuration says: a workload certificate's two files, or the signer.
struct CertConfig {
  std::string cert_path;
  std::string key_path;
  bool signer = false;
};

// The configuration at `path`: kErrCertificateSourceUnavailable when it cannot be opened (or
// `path` is empty), its read error unchanged, else ParseCertConfigText of its contents.
base::Result<CertConfig> ParseCertConfig(const std::string& path);

// The configuration in `text`. A "workload" member that is present and not null must name both
// files ("certificate configuration is missing the certificate file location", "... the key
// file location"), and wins over any signer key store. Otherwise the signer when "cert_configs"
// is an object with "pkcs11", "windows_store" or "macos_keychain" (present counts, even null)
// and the root has "libs"; else kErrCertificateSourceUnavailable. JSON and type errors
// unchanged.
base::Result<CertConfig> ParseCertConfigText(std::string_view text);

}  // namespace internal

}  // namespace cloud::auth::internal::cert
