/*
 * Builds a subject token out of a certificate chain and makes the HTTP client that presents the
 * same workload certificate. subjectToken resolves the configuration path and then takes one of
 * two ways: a signer configuration gets its chain from the running signer, otherwise the leaf and
 * the optional trust chain are read from files and merged. Both ways encode each certificate's DER
 * form as Base64 and finish in JsonArray. createX509Client stands apart from this and works from
 * the configuration path alone.
 */
#include "cloud/auth/credentials/externalaccount/x509.h"

#include <chrono>
#include <utility>

#include "base/base64/base64.h"
#include "base/format.h"
#include "cloud/auth/certsigner/client/client.h"
#include "cloud/auth/credentials/externalaccount/x509_chain.h"
#include "cloud/auth/internal/cert/cert.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "crypto/x509.h"

namespace cloud::auth::credentials::externalaccount {
namespace {

namespace cert = ::cloud::auth::internal::cert;
namespace http = platform::http;

// The token: a JSON array of Base64 texts, which need no escaping.
std::string JsonArray(const std::vector<std::string>& texts) {
  // The texts "QQ==" and "Qg==" become ["QQ==","Qg=="], and an empty list becomes []. Texts with
  // quotes or backslashes would break the array, so callers pass nothing but Base64.
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += texts[i];
    out += '"';
  }
  out += ']';
  return out;
}

base::Result<crypto::Certificate> loadLeafCertificate(const std::string& config_path) {
  auto path = cert::GetFileBasedCertificatePath(config_path);
  if (!path) return base::Fail(base::Errorf("credentials: failed to get certificate path from config file: %w", path.error()));
  auto data = platform::file::ReadFile(*path, platform::file::kMaxDocumentSize);
  if (!data) return base::Fail(base::Errorf("credentials: failed to read leaf certificate file: %w", data.error()));
  // parseCertificate looks at the first PEM block only, so the leaf has to come first in its file.
  return x509internal::parseCertificate(*data);
}

base::Result<std::vector<crypto::Certificate>> readTrustChain(const std::string& path) {
  std::vector<crypto::Certificate> chain;
  // No path means no chain, which is a success: the token then holds the leaf alone.
  if (path.empty()) return chain;
  auto data = platform::file::ReadFile(path, platform::file::kMaxDocumentSize);
  if (!data) {
    if (platform::file::IsNotExist(data.error())) {
      return base::Fail(base::Errorf("credentials: trust chain file not found: %w", data.error()));
    }
    return base::Fail(base::Errorf("credentials: failed to read trust chain file: %w", data.error()));
  }
  for (const std::string& piece : x509internal::SplitTrustChain(*data)) {
    auto c = x509internal::parseCertificate(piece);
    // One bad piece fails the whole read, so a token is never built from part of a chain.
    if (!c) return base::Fail(base::Errorf("credentials: error parsing certificate from trust chain file: %w", c.error()));
    chain.push_back(std::move(*c));
  }
  return chain;
}

// The signer's chain as the token. The signer is stopped on every way out.
base::Result<std::string> signerSubjectToken(const std::string& config_path) {
  auto key = certsigner::client::Cred(base::Background(), config_path);
  if (!key) return base::Fail(base::Errorf("credentials: failed to initialize ECP client: %w", key.error()));
  // Declared after the key, so it is destroyed first, while the key still exists. The result of
  // Close is dropped because the answer is already decided by then.
  struct CloseOnExit {
    certsigner::client::Key& key;
    ~CloseOnExit() { (void)key.Close(); }
  } close{**key};
  const std::vector<base::Bytes>& chain = (*key)->CertificateChain();
  // Without this check the token would be "[]", which names no certificate at all.
  if (chain.empty()) return base::Fail(base::Error("credentials: ECP returned an empty certificate chain"));
  std::vector<std::string> texts;
  for (const base::Bytes& der : chain) {
    // Parsing serves as a check: bytes that are no certificate stop here and do not reach the
    // token.
    auto c = crypto::Certificate::ParseDer(der);
    if (!c) return base::Fail(base::Errorf("credentials: failed to parse certificate from ECP chain: %w", c.error()));
    texts.push_back(base::base64::Encode(c->Der()));
  }
  return JsonArray(texts);
}

}  // namespace

base::Result<std::string> x509Provider::subjectToken(const base::ContextPtr&) const {
  const std::string config_path = cert::GetConfigFilePath(ConfigFilePath);
  if (cert::IsECPConfig(config_path)) return signerSubjectToken(config_path);

  auto leaf = loadLeafCertificate(config_path);
  if (!leaf) return base::Fail(base::Errorf("credentials: failed to load leaf certificate: %w", leaf.error()));
  auto chain = readTrustChain(TrustChainPath);
  if (!chain) return base::Fail(base::Errorf("credentials: failed to read trust chain: %w", chain.error()));

  const std::string leaf_text = base::base64::Encode(leaf->Der());
  std::vector<std::string> texts{leaf_text};
  // Merges the chain behind the leaf without repeating it. With leaf A, a file of A, B gives A, B,
  // and a file of B, C gives A, B, C. A file of B, A fails, because the leaf may appear only at
  // index 0. Comparing the Base64 texts is the same as comparing the DER bytes, since equal bytes
  // encode equally.
  for (std::size_t i = 0; i < chain->size(); ++i) {
    std::string text = base::base64::Encode((*chain)[i].Der());
    if (text == leaf_text) {
      if (i == 0) continue;
      return base::Fail(base::Error("credentials: the leaf certificate must be at the top of the trust chain file"));
    }
    texts.push_back(std::move(text));
  }
  return JsonArray(texts);
}

base::Result<std::shared_ptr<const http::Client>> createX509Client(const std::string& config_path) {
  auto provider = cert::NewWorkloadX509CertProvider(config_path);
  if (!provider) return base::Fail(provider.error());
  // A copy of the default transport's settings, so adding the client certificate leaves the
  // default transport as it was.
  http::TransportOptions options = http::DefaultTransport()->options();
  options.client_certificate = std::move(*provider);
  return std::make_shared<const http::Client>(std::make_shared<http::Transport>(std::move(options)),
                                              auth::internal::TokenRequestTimeout());
}

}  // namespace cloud::auth::credentials::externalaccount
