/*
 * Signs with a private key that is held elsewhere: the request goes out over an SSA stream and the
 * signature comes back on it. The leaf certificate supplies the public key and, with the hash and
 * padding asked for, decides the signature algorithm. PrivateKey wraps this in a delegated key,
 * whose callback turns each signing request into a call of Sign. Errors are returned as results,
 * and those from the callback can also be passed to the caller's handler.
 */
#include "cloud/transport/ssa/remotesigner/remotesigner.h"

#include "base/format.h"
#include "base/log/log.h"

namespace cloud::transport::ssa::remotesigner {
namespace {

namespace pb = ::ssa::proto::v2;

const base::Error kUnknownAlgorithm("unknown signature algorithm");

}  // namespace

// The key type comes from the certificate and the hash from the options. An RSA key with SHA-256
// gives the PSS or the PKCS1 variant depending on `pss`, which the other key types ignore. An
// unset hash equals none of the three and is refused for RSA and ECDSA.
base::Result<pb::SignatureAlgorithm> GetSignatureAlgorithm(const SignerOpts* opts, const crypto::Certificate* leaf) {
  if (opts == nullptr || leaf == nullptr) return base::Fail(kUnknownAlgorithm);
  const std::string algorithm = leaf->PublicKeyAlgorithm();
  const std::optional<crypto::Hash> hash = opts->hash;
  if (algorithm == "RSA") {
    if (hash == crypto::Hash::kSha256) return opts->pss ? pb::SSA_SSL_SIGN_RSA_PSS_RSAE_SHA256 : pb::SSA_SSL_SIGN_RSA_PKCS1_SHA256;
    if (hash == crypto::Hash::kSha384) return opts->pss ? pb::SSA_SSL_SIGN_RSA_PSS_RSAE_SHA384 : pb::SSA_SSL_SIGN_RSA_PKCS1_SHA384;
    if (hash == crypto::Hash::kSha512) return opts->pss ? pb::SSA_SSL_SIGN_RSA_PSS_RSAE_SHA512 : pb::SSA_SSL_SIGN_RSA_PKCS1_SHA512;
    return base::Fail(kUnknownAlgorithm);
  }
  if (algorithm == "ECDSA") {
    if (hash == crypto::Hash::kSha256) return pb::SSA_SSL_SIGN_ECDSA_SECP256R1_SHA256;
    if (hash == crypto::Hash::kSha384) return pb::SSA_SSL_SIGN_ECDSA_SECP384R1_SHA384;
    if (hash == crypto::Hash::kSha512) return pb::SSA_SSL_SIGN_ECDSA_SECP521R1_SHA512;
    return base::Fail(kUnknownAlgorithm);
  }
  // Accepted with any hash or none, as Ed25519 has no separate choice of hash.
  if (algorithm == "Ed25519") return pb::SSA_SSL_SIGN_ED25519;
  return base::Fail(base::Errorf("unknown signature algorithm: %q", algorithm));
}

std::shared_ptr<const RemoteSigner> RemoteSigner::New(std::optional<crypto::Certificate> leaf,
                                                      std::shared_ptr<stream::SSAStream> stream) {
  // Has to be owned by a shared_ptr from the start, because PrivateKey calls shared_from_this.
  return std::shared_ptr<const RemoteSigner>(new RemoteSigner(std::move(leaf), std::move(stream)));
}

base::Result<base::Bytes> RemoteSigner::Public() const {
  if (!leaf_) return base::Fail(base::Error("remotesigner: no leaf certificate"));
  return leaf_->PublicKeyInfoDer();
}

base::Result<base::Bytes> RemoteSigner::Sign(base::ByteView digest, const SignerOpts* opts) const {
  // A missing leaf is passed on as null and comes back as the unknown algorithm error, before
  // anything is sent.
  auto algorithm = GetSignatureAlgorithm(opts, leaf_ ? &*leaf_ : nullptr);
  if (!algorithm) return base::Fail(algorithm.error());

  pb::SessionReq req;
  auto* op = req.mutable_offload_private_key_operation_req();
  op->set_operation(pb::OffloadPrivateKeyOperationReq::SIGN);
  op->set_signature_algorithm(*algorithm);
  const std::string bytes(base::AsString(digest));
  // The bytes go into the field for the hash in the algorithm's name; Ed25519 names none and uses
  // the SHA-512 field. An algorithm added to GetSignatureAlgorithm needs a case here too, or it
  // ends in the default error.
  switch (*algorithm) {
    case pb::SSA_SSL_SIGN_RSA_PKCS1_SHA256:
    case pb::SSA_SSL_SIGN_ECDSA_SECP256R1_SHA256:
    case pb::SSA_SSL_SIGN_RSA_PSS_RSAE_SHA256:
      op->set_sha256_digest(bytes);
      break;
    case pb::SSA_SSL_SIGN_RSA_PKCS1_SHA384:
    case pb::SSA_SSL_SIGN_ECDSA_SECP384R1_SHA384:
    case pb::SSA_SSL_SIGN_RSA_PSS_RSAE_SHA384:
      op->set_sha384_digest(bytes);
      break;
    case pb::SSA_SSL_SIGN_RSA_PKCS1_SHA512:
    case pb::SSA_SSL_SIGN_ECDSA_SECP521R1_SHA512:
    case pb::SSA_SSL_SIGN_RSA_PSS_RSAE_SHA512:
    case pb::SSA_SSL_SIGN_ED25519:
      op->set_sha512_digest(bytes);
      break;
    default:
      return base::Fail(base::Errorf("unknown signature algorithm: %v", pb::SignatureAlgorithm_Name(*algorithm)));
  }

  base::log::V(1).Infof("Sending request to SSAv2 for signing operation.");
  if (base::Error err = stream_->Send(req)) {
    base::log::Infof("Failed to send request to SSAv2 for signing operation.");
    return base::Fail(err);
  }
  // The next message on the stream is taken as the answer to this request, so no other exchange
  // may come between Send and Recv.
  auto resp = stream_->Recv();
  if (!resp) {
    base::log::Infof("Failed to receive signing operation response from SSAv2.");
    return base::Fail(resp.error());
  }
  // The status is looked at first, so a reported failure wins over whatever else the response
  // holds.
  if (resp->status().code() != 0) {
    return base::Fail(base::Errorf("failed to offload signing with private key to SSA: %d, %v", resp->status().code(),
                                   resp->status().details()));
  }
  // An answer of another kind, or none, carries no signature; an empty one would be taken for a
  // signature by nobody but would still end the handshake later with a less telling error.
  if (!resp->has_offload_private_key_operation_resp()) return base::Fail(base::Error("SSAv2 returned no signature"));
  const std::string& out = resp->offload_private_key_operation_resp().out_bytes();
  // Copied out, because `out` refers into the response, which ends with this call.
  return base::Bytes(out.begin(), out.end());
}

base::Result<crypto::DelegatedKey> RemoteSigner::PrivateKey(std::function<void(const base::Error&)> on_failure) const {
  if (!leaf_) return base::Fail(kUnknownAlgorithm);
  const std::string algorithm = leaf_->PublicKeyAlgorithm();
  // Refuses an unusable key type now instead of at the first signature in a handshake.
  if (algorithm != "RSA" && algorithm != "ECDSA" && algorithm != "Ed25519") {
    return base::Fail(base::Errorf("unknown signature algorithm: %q", algorithm));
  }
  // The callback holds this reference, so the signer and its stream live as long as the delegated
  // key does.
  std::shared_ptr<const RemoteSigner> self = shared_from_this();
  return crypto::DelegatedKey::New(leaf_->PublicKeyInfoDer(), [self, on_failure = std::move(on_failure)](
                                                                    const crypto::SignRequest& request) {
    SignerOpts opts;
    opts.hash = request.hash;
    opts.pss = request.pss;
    base::Result<base::Bytes> sig = self->Sign(request.input, &opts);
    // The handler may be empty. It sees the full error, and the same result still goes back to the
    // library.
    if (!sig && on_failure) on_failure(sig.error());
    return sig;
  });
}

}  // namespace cloud::transport::ssa::remotesigner
