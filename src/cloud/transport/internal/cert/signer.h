// The enterprise-certificate signer as the signer-backed certificate source sees it: a key whose
// certificate chain and public key the signer process reports and whose signatures it makes.
//
// SignerCred is the one way in: it starts the signer that the certificate configuration names,
// through the credentials library's signer client, and reports kErrSignerCredUnavailable when
// no configuration names one. Tests put a key of their own in force with
// testing::ScopedSignerCred.
//
// A SignerKey may be used from several threads at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/auth/certsigner/client/errors.h"
#include "crypto/digest.h"

namespace cloud::transport::internal::cert {

// No signer is configured for this user: the signer client's own error.
using auth::certsigner::client::kErrSignerCredUnavailable;

// How a signature is to be made.
struct SignerOpts {
  // The hash that made the digest; nullopt: the input is signed as it is.
  std::optional<crypto::Hash> hash;
  // RSA only: RSASSA-PSS with MGF1 over `hash` and a salt as long as the digest.
  bool pss = false;
};

class SignerKey {
 public:
  virtual ~SignerKey() = default;
  // The certificate chain, DER, leaf first, as the signer reported it.
  virtual std::vector<base::Bytes> CertificateChain() const = 0;
  // The public key, a DER SubjectPublicKeyInfo.
  virtual base::Bytes Public() const = 0;
  // The signature over `digest`: for ECDSA the DER Ecdsa-Sig-Value, for RSA the integer as long
  // as the modulus.
  virtual base::Result<base::Bytes> Sign(base::ByteView digest, const SignerOpts& opts) const = 0;
};

// Starts the signer of the configuration at `config_path` (empty: the default configuration)
// and returns its key.
base::Result<std::shared_ptr<const SignerKey>> SignerCred(const std::string& config_path);

using SignerCredFunc = std::function<base::Result<std::shared_ptr<const SignerKey>>(const std::string& config_path)>;

}  // namespace cloud::transport::internal::cert
