// client: the certificate signer as a key. Cred starts the signer program that the user's
// certificate configuration names, as a child process spoken to over its standard input and
// output (codec.h), and returns a Key: the certificate chain and public key the signer reports,
// and signatures, encryptions and decryptions it makes. The private key never leaves the signer.
//
// A Key may be used from several threads at once; the signer decides in which order it answers.
// Every call to the signer runs under a time limit: the caller's deadline, or kCallTimeout when
// it has none (the Key's own calls always have none). A signer that lets a deadline pass is
// stopped and reaped: it holds no key for anyone after that, and later calls fail.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/auth/certsigner/client/codec.h"
#include "cloud/auth/certsigner/client/errors.h"
#include "cloud/auth/internal/signer.h"
#include "crypto/keys.h"

namespace base::os {
class DuplexChild;
}

namespace cloud::auth::certsigner::client {

namespace internal {
class RpcClient;
}

// How long a call to the signer may wait for its answer when its caller sets no deadline.
inline constexpr base::Duration kCallTimeout = std::chrono::seconds(30);

// What Sign takes: the hash that made the digest (the zero hash: the input is signed as it is),
// or RSA-PSS options.
using SignerOpts = std::variant<HashOpts, PSSOptions>;

class Key final : public ::cloud::auth::internal::Signer {
 public:
  // Stops the signer as Close does, if Close has not been called.
  ~Key() override;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // The certificate chain, DER, in the order the signer gave it.
  const std::vector<base::Bytes>& CertificateChain() const { return chain_; }
  // The public key, RSA (2048 bits or more) or EC.
  const crypto::PublicKey& Public() const override { return *public_key_; }

  // Signs a SHA-256 digest as the key's kind signs one (RSASSA-PKCS1-v1_5, ECDSA).
  base::Result<base::Bytes> Sign(base::ByteView digest) const override;
  // Signs `digest`. With a hash named, the digest must be that hash's size: "digest length of
  // %v bytes does not match Hash function size of %v bytes"; a hash the signer has no name for
  // is refused too, and in both cases nothing is sent.
  base::Result<base::Bytes> Sign(base::ByteView digest, const SignerOpts& opts) const;
  // The signer's encryption and decryption, options handed on unchanged.
  base::Result<base::Bytes> Encrypt(base::ByteView plaintext, const Options& opts) const;
  base::Result<base::Bytes> Decrypt(base::ByteView ciphertext, const Options& opts) const;

  // Kills the signer, waits for it and closes the connection; a signer that has already ended
  // counts as stopped. Later calls fail. A second Close fails, since there is no process left to
  // kill: "failed to kill signer process: os: process already finished".
  base::Error Close();

 private:
  friend base::Result<std::unique_ptr<Key>> Cred(const base::ContextPtr& ctx, const std::string& config_path);
  explicit Key(std::unique_ptr<base::os::DuplexChild> cmd);
  // One call under the time limit; a signer that misses its deadline is killed and reaped.
  base::Result<std::string> Call(const base::ContextPtr& ctx, std::string_view method, const std::string& body) const;
  base::Result<base::Bytes> CallForBytes(std::string_view method, const DataArgs& args) const;

  std::unique_ptr<base::os::DuplexChild> cmd_;
  std::unique_ptr<internal::RpcClient> client_;
  std::optional<crypto::PublicKey> public_key_;  // set by Cred
  std::vector<base::Bytes> chain_;                // set by Cred
  std::mutex close_mu_;
  bool closed_ = false;  // guarded by close_mu_
};

// Starts the signer of the configuration at `config_path`; empty: HALVANE_API_CERTIFICATE_CONFIG,
// else the default configuration. kErrSignerCredUnavailable, with nothing started, when no
// configuration names a signer; the configuration's read or decoding error as it is. Once the
// signer runs, a failure to get its chain or public key (each asked under `ctx`'s deadline, or
// kCallTimeout without one), or a public key that is neither EC nor RSA of 2048 bits or more,
// stops the signer again, reaps it and fails.
base::Result<std::unique_ptr<Key>> Cred(const base::ContextPtr& ctx, const std::string& config_path);

}  // namespace cloud::auth::certsigner::client
