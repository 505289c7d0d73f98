// The signer of a certificate whose private key the second-generation secure session agent
// keeps: every signature of a TLS handshake is asked of the agent over the handshake's stream.
//
// A RemoteSigner serves one handshake: its requests follow each other on that handshake's
// stream, so it must not be shared by handshakes that run at the same time. Immutable itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "cloud/transport/ssa/proto/v2/ssa.pb.h"
#include "cloud/transport/ssa/stream/stream.h"
#include "crypto/delegated_key.h"
#include "crypto/digest.h"
#include "crypto/x509.h"

namespace cloud::transport::ssa::remotesigner {

// What the TLS stack says of one signature.
struct SignerOpts {
  // The hash that made the bytes to sign; nullopt when they are the message itself (Ed25519).
  std::optional<crypto::Hash> hash;
  // RSA keys: RSASSA-PSS rather than PKCS #1 v1.5.
  bool pss = false;
};

// The agent's algorithm for a signature by `leaf`'s key with `opts`:
//   no options or no leaf: "unknown signature algorithm";
//   RSA: PSS with SHA-256/384/512 gives 7/8/9, PKCS #1 v1.5 gives 1/2/3;
//   ECDSA: SHA-256/384/512 give 4/5/6, whatever the curve;
//   Ed25519: 10, whatever the options;
//   any other hash of RSA and ECDSA: "unknown signature algorithm";
//   any other key: "unknown signature algorithm: %q" with the key algorithm's name.
base::Result<::ssa::proto::v2::SignatureAlgorithm> GetSignatureAlgorithm(const SignerOpts* opts,
                                                                         const crypto::Certificate* leaf);

class RemoteSigner : public std::enable_shared_from_this<RemoteSigner> {
 public:
  // The signer of `leaf` (none: every signature fails) over `stream`.
  static std::shared_ptr<const RemoteSigner> New(std::optional<crypto::Certificate> leaf,
                                                 std::shared_ptr<stream::SSAStream> stream);

  const std::optional<crypto::Certificate>& leaf() const { return leaf_; }
  // The leaf's SubjectPublicKeyInfo; "remotesigner: no leaf certificate" without a leaf.
  base::Result<base::Bytes> Public() const;

  // Asks the agent to sign `digest` (for Ed25519 the whole message) with the algorithm of
  // GetSignatureAlgorithm, which fails before anything is sent. Sends a SessionReq holding only
  // the offload request, receives one answer; a non-zero status gives "failed to offload signing
  // with private key to SSA: %d, %v", an answer without an offload response "SSAv2 returned no
  // signature". Send and receive errors are returned as they are.
  base::Result<base::Bytes> Sign(base::ByteView digest, const SignerOpts* opts) const;

  // The leaf's key as an OpenSSL private key whose every signature is made by Sign, for the TLS
  // stack; `on_failure` (when given) sees each error of Sign, which OpenSSL itself only reports
  // in its error queue. Keys other than RSA, ECDSA and Ed25519 give "unknown signature
  // algorithm: %q".
  base::Result<crypto::DelegatedKey> PrivateKey(std::function<void(const base::Error&)> on_failure = nullptr) const;

 private:
  RemoteSigner(std::optional<crypto::Certificate> leaf, std::shared_ptr<stream::SSAStream> stream)
      : leaf_(std::move(leaf)), stream_(std::move(stream)) {}

  std::optional<crypto::Certificate> leaf_;
  std::shared_ptr<stream::SSAStream> stream_;
};

}  // namespace cloud::transport::ssa::remotesigner
