/*
 * Finds a TLS client certificate and hands it to the transports, as an HTTP hook or as PEM.
 * DefaultSource tries the signer-backed source, then the Sekvora one, and keeps the outcome for
 * the process. On the signer path, SignerCred opens the key, SignerCertificate builds a
 * certificate that signs through it, and EcpSource holds both. The kept answer and the replaceable
 * signer function are separate states with their own locks, so a new signer function does not
 * affect an answer already computed until ResetDefaultSource clears it.
 */
#include "cloud/transport/internal/cert/cert.h"

#include <mutex>
#include <utility>

#include "base/format.h"
#include "cloud/auth/certsigner/client/client.h"
#include "cloud/transport/internal/cert/hooks.h"
#include "cloud/transport/internal/cert/signer.h"
#include "crypto/pem.h"

namespace cloud::transport::internal::cert {
namespace {

// DefaultSource's answer, once computed. The lock is held while it is computed, so concurrent
// first callers wait for the one answer.
struct DefaultState {
  std::mutex mu;
  bool done = false;  // guarded by mu
  base::Result<SourcePtr> answer = SourcePtr();  // guarded by mu
};
DefaultState& Default() {
  // Never freed, so the mutex outlives static destruction and late callers can still lock it.
  static auto* state = new DefaultState;
  return *state;
}

// The SignerCred in force; null: the built-in one.
struct SignerState {
  std::mutex mu;
  SignerCredFunc cred;  // guarded by mu
};
SignerState& Signer() {
  static auto* state = new SignerState;
  return *state;
}

// The signer-backed source: the signer's chain, and a key whose every signature the signer
// makes. The chain is read once from the key; a chain that does not parse fails each handshake.
class EcpSource final : public Source {
 public:
  EcpSource(std::shared_ptr<const SignerKey> signer, base::Result<Certificate> cert)
      : signer_(std::move(signer)), cert_(std::move(cert)) {}

  base::Result<Certificate> GetClientCertificate(const CertificateRequestInfo&) const override { return cert_; }

 private:
  std::shared_ptr<const SignerKey> signer_;  // kept open while the source lives
  base::Result<Certificate> cert_;
};

base::Result<Certificate> SignerCertificate(const std::shared_ptr<const SignerKey>& signer) {
  Certificate cert;
  for (const base::Bytes& der : signer->CertificateChain()) {
    auto c = crypto::Certificate::ParseDer(der);
    if (!c) return base::Fail(base::Errorf("cert: the signer's certificate chain: %w", c.error()));
    cert.chain.push_back(std::move(*c));
  }
  // Copies of the certificate can outlive the source. With a weak reference they do not keep the
  // signer running; a signature asked for after the source is gone fails with "closed". The lock()
  // below holds the key open for the length of one signature.
  std::weak_ptr<const SignerKey> weak = signer;
  auto key = crypto::DelegatedKey::New(signer->Public(), [weak](const crypto::SignRequest& req) -> base::Result<base::Bytes> {
    auto s = weak.lock();
    if (!s) return base::Fail(base::Error("cert: the signer key is closed"));
    return s->Sign(req.input, SignerOpts{.hash = req.hash, .pss = req.pss});
  });
  if (!key) return base::Fail(base::Errorf("cert: the signer's public key: %w", key.error()));
  cert.delegated_key = std::make_shared<const crypto::DelegatedKey>(std::move(*key));
  return cert;
}

// The signer client's key as the sources see it. Destroying it stops the signer.
class ClientSignerKey final : public SignerKey {
 public:
  explicit ClientSignerKey(std::unique_ptr<auth::certsigner::client::Key> key) : key_(std::move(key)) {}
  std::vector<base::Bytes> CertificateChain() const override { return key_->CertificateChain(); }
  base::Bytes Public() const override { return key_->Public().MarshalPkix(); }
  base::Result<base::Bytes> Sign(base::ByteView digest, const SignerOpts& opts) const override {
    namespace client = auth::certsigner::client;
    if (opts.pss) {
      // The salt is as long as the hash, which TLS 1.3 requires of its RSA-PSS signatures.
      return key_->Sign(digest, client::PSSOptions{.salt_length = client::kPSSSaltLengthEqualsHash, .hash = opts.hash});
    }
    return key_->Sign(digest, client::HashOpts{opts.hash});
  }

 private:
  std::unique_ptr<auth::certsigner::client::Key> key_;
};

}  // namespace

base::Result<std::shared_ptr<const SignerKey>> SignerCred(const std::string& config_path) {
  SignerCredFunc cred;
  {
    // The function is copied under the lock and called outside it, so a slow signer start does not
    // block SetSignerCred.
    std::lock_guard<std::mutex> l(Signer().mu);
    cred = Signer().cred;
  }
  if (cred) return cred(config_path);
  auto key = auth::certsigner::client::Cred(base::Background(), config_path);
  if (!key) return base::Fail(key.error());
  return std::make_shared<const ClientSignerKey>(std::move(*key));
}

base::Result<SourcePtr> NewEnterpriseCertificateProxySource(const std::string& config_path) {
  auto signer = SignerCred(config_path);
  if (!signer) {
    // Translated because DefaultSource moves on to the next kind only for
    // kErrCertificateSourceUnavailable; any other error ends its search.
    if (base::Is(signer.error(), kErrSignerCredUnavailable)) return base::Fail(kErrCertificateSourceUnavailable);
    return base::Fail(signer.error());
  }
  // A failure here is not returned but stored in the source, so DefaultSource sees a signer that
  // is set up and does not fall through to Sekvora. This must run before *signer is moved away.
  auto cert = SignerCertificate(*signer);
  return std::make_shared<const EcpSource>(std::move(*signer), std::move(cert));
}

base::Result<SourcePtr> DefaultSource() {
  DefaultState& state = Default();
  std::lock_guard<std::mutex> l(state.mu);
  if (!state.done) {
    state.answer = NewEnterpriseCertificateProxySource("");
    if (!state.answer && base::Is(state.answer.error(), kErrCertificateSourceUnavailable)) {
      state.answer = NewSekvoraSource("");
      if (!state.answer && base::Is(state.answer.error(), kErrCertificateSourceUnavailable)) {
        // Neither kind is set up: a success holding a null source, which HTTPClientCertificate
        // turns into a null hook.
        state.answer = SourcePtr();
      }
    }
    // Set after failures too, so a broken configuration is reported again rather than retried.
    state.done = true;
  }
  return state.answer;
}

platform::http::ClientCertificateFunc HTTPClientCertificate(SourcePtr source) {
  if (!source) return nullptr;
  // The hook shares ownership of the source, which keeps a signer behind it open. The moves below
  // empty only this call's copy of the certificate.
  return [source = std::move(source)]() -> base::Result<platform::http::ClientCertificate> {
    auto cert = source->GetClientCertificate(CertificateRequestInfo{});
    if (!cert) return base::Fail(cert.error());
    return platform::http::ClientCertificate{
        .chain = std::move(cert->chain), .key = std::move(cert->key), .delegated_key = std::move(cert->delegated_key)};
  };
}

base::Result<std::optional<PEMCertificate>> ExportPEM(const Source& source) {
  auto cert = source.GetClientCertificate(CertificateRequestInfo{});
  if (!cert) return base::Fail(cert.error());
  // Tested before the key, so that a source presenting no certificate yields nullopt and not the
  // missing-key error.
  if (cert->chain.empty()) return std::optional<PEMCertificate>();
  if (cert->key == nullptr) {
    return base::Fail(base::Error(cert->delegated_key != nullptr
                                      ? "cert: the client certificate's key is held by its signer and cannot be "
                                        "handed to gRPC, which needs the key itself"
                                      : "cert: the client certificate has no private key"));
  }
  PEMCertificate pem;
  for (const crypto::Certificate& c : cert->chain) pem.cert_chain += crypto::EncodePem("CERTIFICATE", c.Der());
  pem.private_key = cert->key->MarshalPkcs8Pem();
  return std::optional<PEMCertificate>(std::move(pem));
}

namespace hooks {

SignerCredFunc SetSignerCred(SignerCredFunc cred) {
  std::lock_guard<std::mutex> l(Signer().mu);
  // Returns the previous function so that a caller can put it back; setting null brings back the
  // built-in signer.
  return std::exchange(Signer().cred, std::move(cred));
}

void ResetDefaultSource() {
  DefaultState& state = Default();
  std::lock_guard<std::mutex> l(state.mu);
  // Makes the next DefaultSource call search again. Sources already handed out stay usable, as
  // their holders share ownership.
  state.done = false;
  state.answer = SourcePtr();
}

}  // namespace hooks

}  // namespace cloud::transport::internal::cert
