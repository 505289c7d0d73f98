/*
 * Turns a certificate configuration into a Provider, the callback that yields the client
 * certificate for a TLS handshake. Parsing yields a CertConfig that holds either two file paths or
 * the signer flag, and that choice decides which kind of provider is built. The workload provider
 * keeps only the paths and does its file work when called. DefaultProvider runs the sources in
 * order and stores one answer in a process-wide state guarded by a mutex, with a generation number
 * that tells a search whether the state changed under it.
 */
#include "cloud/auth/internal/cert/cert.h"

#include <mutex>
#include <utility>

#include "base/env.h"
#include "cloud/auth/certsigner/util/util.h"
#include "cloud/auth/internal/cert/hooks.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "crypto/key_pair.h"
#include "crypto/wipe.h"

namespace cloud::auth::internal::cert {
namespace {

namespace strictjson = platform::strictjson;
namespace tcert = transport::internal::cert;

// The workload certificate: its two files, loaded at every call.
base::Result<platform::http::ClientCertificate> LoadWorkloadCertificate(const std::string& cert_path,
                                                                         const std::string& key_path) {
  auto cert_pem = platform::file::ReadFile(cert_path, platform::file::kMaxDocumentSize);
  if (!cert_pem) return base::Fail(cert_pem.error());
  auto key_pem = platform::file::ReadFile(key_path, platform::file::kMaxDocumentSize);
  if (!key_pem) return base::Fail(key_pem.error());
  auto pair = crypto::ParseKeyPair(*cert_pem, *key_pem);
  // Wiped before the result is checked, so the key text is also cleared from this buffer when the
  // pair does not parse.
  crypto::Wipe(*key_pem);
  if (!pair) return base::Fail(pair.error());
  return platform::http::ClientCertificate{.chain = std::move(pair->chain), .key = std::move(pair->key), .delegated_key = nullptr};
}

}  // namespace

namespace internal {

base::Result<CertConfig> ParseCertConfigText(std::string_view text) {
  auto doc = strictjson::Document::Parse(text);
  if (!doc) return base::Fail(doc.error());
  CertConfig config;
  // Tells an absent or null "workload" from an empty one: null leaves this false and the key
  // stores are looked at, while {} sets it and fails below for want of a certificate path.
  bool workload = false;
  strictjson::Reader root(doc->root());
  root.Object("cert_configs", [&](strictjson::Reader& configs) {
    configs.Object(
        "workload",
        [&](strictjson::Reader& w) { w.String("cert_path", config.cert_path).String("key_path", config.key_path); },
        &workload);
  });
  // Type errors met by the reader surface here, so this check must come before the fields of
  // config are relied on.
  if (auto err = root.Err()) return base::Fail(err);
  if (workload) {
    if (config.cert_path.empty()) return base::Fail(base::Error("certificate configuration is missing the certificate file location"));
    if (config.key_path.empty()) return base::Fail(base::Error("certificate configuration is missing the key file location"));
    return config;
  }
  // The signer's key stores and "libs" count by their presence alone; what they hold is the
  // signer's business.
  const auto configs = doc->root().Find("cert_configs");
  // A null "cert_configs" gets past the reader without an error and ends here as a source that is
  // not set up.
  if (!configs || configs->kind() != strictjson::Kind::kObject) return base::Fail(kErrCertificateSourceUnavailable);
  bool store = false;
  for (const char* name : {"pkcs11", "windows_store", "macos_keychain"}) {
    if (configs->Find(name)) {
      store = true;
      break;
    }
  }
  // Both halves are needed: {"cert_configs": {"pkcs11": {}}} without "libs" is unavailable, and so
  // is "libs" beside an empty "cert_configs".
  if (!store || !doc->root().Find("libs")) return base::Fail(kErrCertificateSourceUnavailable);
  return CertConfig{.cert_path = "", .key_path = "", .signer = true};
}

base::Result<CertConfig> ParseCertConfig(const std::string& path) {
  if (path.empty()) return base::Fail(kErrCertificateSourceUnavailable);
  auto data = platform::file::ReadFile(path, platform::file::kMaxDocumentSize);
  if (!data) {
    const auto* path_error = base::As<base::PathError>(data.error());
    // Only a failed open means "not set up". A folder opens but fails to read, so its error passes
    // through and ends the search in DefaultProvider.
    if (path_error != nullptr && path_error->op == "open") return base::Fail(kErrCertificateSourceUnavailable);
    return base::Fail(data.error());
  }
  return ParseCertConfigText(*data);
}

}  // namespace internal

std::string GetConfigFilePath(const std::string& path) {
  if (!path.empty()) return path;
  std::string env = base::Getenv(certsigner::util::kCertificateConfigEnvVar);
  if (!env.empty()) return env;
  return certsigner::util::GetDefaultConfigFilePath();
}

base::Result<std::string> GetFileBasedCertificatePath(const std::string& config_path) {
  auto config = internal::ParseCertConfig(GetConfigFilePath(config_path));
  if (!config) return base::Fail(config.error());
  // A signer configuration has an empty cert_path, which would otherwise be returned as a success.
  if (config->signer) return base::Fail(base::Error("enterprise certificate proxy is enabled, certificate path is not available"));
  return config->cert_path;
}

bool IsECPConfig(const std::string& config_path) {
  auto config = internal::ParseCertConfig(GetConfigFilePath(config_path));
  return config && config->signer;
}

base::Result<Provider> NewWorkloadX509CertProvider(const std::string& config_path) {
  // Resolved once, so that the signer below is started from the same file that was parsed here.
  const std::string path = GetConfigFilePath(config_path);
  auto config = internal::ParseCertConfig(path);
  if (!config) return base::Fail(config.error());
  if (config->signer) return NewEnterpriseCertificateProxyProvider(path);
  // The paths are captured by value because config ends with this function. New file contents are
  // picked up at the next call, but a configuration edited to name other files is not.
  return Provider([cert_path = config->cert_path, key_path = config->key_path] {
    return LoadWorkloadCertificate(cert_path, key_path);
  });
}

base::Result<Provider> NewEnterpriseCertificateProxyProvider(const std::string& config_path) {
  // A signer that is named but does not start counts as no signer, so that the search for a
  // certificate goes on.
  auto source = tcert::NewEnterpriseCertificateProxySource(config_path);
  if (!source) return base::Fail(kErrCertificateSourceUnavailable);
  return tcert::HTTPClientCertificate(std::move(*source));
}

namespace hooks {

DefaultState& Default() {
  // Never deleted, so the state stays usable while static objects are destroyed at exit. The
  // language makes its first initialization thread-safe.
  static auto* state = new DefaultState;
  return *state;
}

}  // namespace hooks

namespace {

// The first source set up on this machine, each asked in turn.
base::Result<Provider> SearchSources() {
  // Each later step runs only while the answer is the unavailable sentinel, so a provider or any
  // other error passes through the remaining steps untouched.
  base::Result<Provider> answer = NewWorkloadX509CertProvider("");
  if (!answer && base::Is(answer.error(), kErrCertificateSourceUnavailable)) {
    answer = NewEnterpriseCertificateProxyProvider("");
  }
  if (!answer && base::Is(answer.error(), kErrCertificateSourceUnavailable)) answer = NewSekvoraProvider("");
  // Turns "nothing set up" into a success holding a null provider, which DefaultProvider can then
  // store like any other answer.
  if (!answer && base::Is(answer.error(), kErrCertificateSourceUnavailable)) answer = Provider();
  return answer;
}

}  // namespace

base::Result<Provider> DefaultProvider() {
  hooks::DefaultState& state = hooks::Default();
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> l(state.mu);
    if (state.done) return state.answer;
    // Noted under the lock, before the search, to be compared once the search is over.
    generation = state.generation;
  }
  // Without the lock: a signer that is slow to start holds up only the callers that wait on it.
  base::Result<Provider> answer = SearchSources();
  std::lock_guard<std::mutex> l(state.mu);
  // If another search has stored its answer, that one is returned. If only the generation moved,
  // say from 3 to 4, this caller gets its own result but does not store it, so a search begun
  // under 3 cannot fill the state of 4.
  if (state.done || state.generation != generation) return state.done ? state.answer : answer;
  state.answer = std::move(answer);
  state.done = true;
  return state.answer;
}

}  // namespace cloud::auth::internal::cert
