// The X.509 source of subject tokens: a workload's client certificate as its external identity.
//
// The token is a JSON array of the certificates that lead from the leaf towards a root, each the
// standard padded Base64 text of its DER form, the leaf first. The leaf is the workload
// certificate that the certificate configuration names, or, when the configuration describes
// the certificate signer instead, the signer's whole chain is the token and the trust chain file
// is not read. The exchange itself goes over mutual TLS with the same certificate, through the
// client createX509Client makes.
//
// Immutable; any thread. Every call reads the configuration and the files again; on the signer
// path each call starts one signer and stops it before returning.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cloud/auth/credentials/externalaccount/options.h"

namespace cloud::auth::credentials::externalaccount {

class x509Provider final : public subjectTokenProvider {
 public:
  x509Provider(std::string trust_chain_path, std::string config_file_path)
      : TrustChainPath(std::move(trust_chain_path)), ConfigFilePath(std::move(config_file_path)) {}
  std::string_view providerType() const override { return "x509"; }
  base::Result<std::string> subjectToken(const base::ContextPtr& ctx) const override;

  // PEM file of the certificates from the leaf towards a root; empty: none.
  const std::string TrustChainPath;
  // The certificate configuration; empty: located by its usual rules.
  const std::string ConfigFilePath;
};

// The HTTP client for the exchange: a transport with the default settings (the server's
// certificate verified as always) that presents the workload certificate of the configuration
// at `config_path` (or the signer's), and a 30-second limit per request. The certificate
// provider's error unchanged.
base::Result<std::shared_ptr<const platform::http::Client>> createX509Client(const std::string& config_path);

}  // namespace cloud::auth::credentials::externalaccount
