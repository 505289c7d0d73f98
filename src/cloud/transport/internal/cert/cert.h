// cert: the sources of TLS client certificates for the cloud API transports, used when client
// certificates are switched on and the application gave no source of its own.
//
// Two kinds of source exist. One is backed by the enterprise-certificate signer process, which
// keeps the private key and makes every signature (SignerCred, signer.h). The other runs the
// certificate-provider command named in the user's Sekvora endpoint-verification file
// (~/.sekvora/context_aware_metadata.json, member "cert_provider_command") and reads the
// certificate and key it prints. A kind that is not set up on this machine reports
// kErrCertificateSourceUnavailable, which DefaultSource takes as "try the next one".
//
// A source answers a TLS server's certificate request; sources are immutable or lock what they
// keep, and may be called from any thread, by several handshakes at once. The transports
// connect them with HTTPClientCertificate (asked at each handshake) and ExportPEM (gRPC, which
// takes a key and chain as PEM when its channel is made).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/http/transport.h"
#include "crypto/delegated_key.h"
#include "crypto/keys.h"
#include "crypto/x509.h"

namespace cloud::transport::internal::cert {

// This kind of source is not set up on this machine (told apart from a source that is set up
// and broken).
inline constexpr base::Sentinel kErrCertificateSourceUnavailable{"certificate source is unavailable"};

// What the server's certificate request names: the issuers it accepts (DER names), when the
// TLS layer reports them. The sources here present their certificate whatever it says.
struct CertificateRequestInfo {
  std::vector<base::Bytes> acceptable_cas;
};

// A client certificate: its chain, leaf first, and the leaf's private key, either held here
// (`key`) or held elsewhere with its signatures made on request (`delegated_key`). An empty
// chain presents no certificate.
struct Certificate {
  std::vector<crypto::Certificate> chain;
  std::shared_ptr<const crypto::PrivateKey> key;
  std::shared_ptr<const crypto::DelegatedKey> delegated_key;
};

class Source {
 public:
  virtual ~Source() = default;
  // The certificate to present to a server that asked for one; an error fails that handshake.
  virtual base::Result<Certificate> GetClientCertificate(const CertificateRequestInfo& info) const = 0;
};
using SourcePtr = std::shared_ptr<const Source>;

// The first source that is set up here: the signer-backed one, else the Sekvora one, else none
// (a null source and no error). Any other failure of a kind ends the search and is the answer.
// Computed by the first call in the process; every later call returns the same answer, errors
// included. Concurrent first callers wait for the one computation.
base::Result<SourcePtr> DefaultSource();

// A source whose key is the signer's: `config_path` (empty: the signer's own default) names the
// certificate configuration. kErrCertificateSourceUnavailable when no signer is configured.
base::Result<SourcePtr> NewEnterpriseCertificateProxySource(const std::string& config_path);

// A source that runs the Sekvora certificate-provider command of `metadata_path` (empty:
// ".sekvora/context_aware_metadata.json" in the home directory, which is $HOME, else the
// account's) and keeps what it printed until the leaf's notAfter has passed on `clock`.
// Unavailable when the file does not exist or no home directory is known; "cert: could not
// parse JSON in %q: %w" and "cert: invalid config in %q: %w" (wrapping "empty
// cert_provider_command") for a broken file; any other read error unchanged.
base::Result<SourcePtr> NewSekvoraSource(const std::string& metadata_path,
                                         std::shared_ptr<const base::Clock> clock = base::RealClock());

// The HTTP transport's client-certificate hook over `source`: every handshake whose server asks
// for a certificate asks the source anew, so a renewed certificate is used from the next
// handshake on. Null for a null source (present no certificate).
platform::http::ClientCertificateFunc HTTPClientCertificate(SourcePtr source);

// A certificate in the form gRPC's TLS credentials take it.
struct PEMCertificate {
  std::string cert_chain;   // the chain's "CERTIFICATE" blocks, leaf first
  std::string private_key;  // "PRIVATE KEY" (PKCS #8)
};
// Asks `source` once and writes its answer as PEM; nullopt when it presents no certificate.
// Fails with the source's error, and when its key cannot leave the place that holds it.
base::Result<std::optional<PEMCertificate>> ExportPEM(const Source& source);

}  // namespace cloud::transport::internal::cert
