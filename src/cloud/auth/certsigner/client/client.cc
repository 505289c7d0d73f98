/*
 * Offers a private key held by a separate signer process, reached by RPC. Cred finds the
 * configuration, starts the signer and fetches the certificate chain and public key before it
 * hands out a Key. Signing, encrypting and decrypting encode their arguments and go through
 * CallForBytes to Call, which bounds the wait. Close and the destructor both end the process, and
 * share closed_ under close_mu_ so that the destructor does not repeat a finished Close.
 */
#include "cloud/auth/certsigner/client/client.h"

#include <tuple>

#include "base/env.h"
#include "base/format.h"
#include "cloud/auth/certsigner/client/internal/rpc.h"
#include "cloud/auth/certsigner/util/util.h"
#include "cloud/platform/process/process.h"

namespace cloud::auth::certsigner::client {
namespace {

namespace process = platform::process;

// The caller's path wins over the environment variable, which wins over the default. The result
// may still be empty, which Cred reports as an unavailable credential.
std::string ConfigPath(const std::string& given) {
  if (!given.empty()) return given;
  std::string path = base::Getenv(util::kCertificateConfigEnvVar);
  if (!path.empty()) return path;
  return util::GetDefaultConfigFilePath();
}

// A public key the signer may hold: EC, or RSA with a modulus of 256 bytes or more.
base::Error CheckPublicKey(const crypto::PublicKey& key) {
  if (key.type() == crypto::KeyType::kRsa) {
    // Counts whole bytes: 255 give 2040 and are refused, 256 give 2048 and pass.
    const std::size_t bits = key.RsaModulus().size() * 8;
    if (bits < 2048) return base::Errorf("RSA modulus size is less than 2048 bits: %v", bits);
    return base::Error();
  }
  if (key.type() == crypto::KeyType::kEc) return base::Error();
  return base::Error("unsupported public key type");
}

}  // namespace

// The client is built from the member, as the parameter has been moved from by then; cmd_ must
// therefore be declared before client_ in the class.
Key::Key(std::unique_ptr<process::DuplexChild> cmd)
    : cmd_(std::move(cmd)), client_(std::make_unique<internal::RpcClient>(*cmd_)) {}

// Kills before waiting, since waiting on a signer that still runs could block. Errors are dropped
// because a destructor has no way to report them.
Key::~Key() {
  std::lock_guard<std::mutex> l(close_mu_);
  if (closed_) return;
  (void)cmd_->Kill();
  (void)cmd_->Wait();
  (void)client_->Close();
}

base::Error Key::Close() {
  std::lock_guard<std::mutex> l(close_mu_);
  // Returning before closed_ is set leaves the destructor to try the kill again.
  if (auto err = cmd_->Kill()) return base::Errorf("failed to kill signer process: %w", err);
  closed_ = true;
  (void)cmd_->Wait();
  base::Error err = client_->Close();
  // A connection that is already closed is the state wanted here, so it counts as success.
  if (err && !base::Is(err, process::kErrAlreadyClosed)) return base::Errorf("failed to close RPC connection: %w", err);
  return base::Error();
}

base::Result<std::string> Key::Call(const base::ContextPtr& ctx, std::string_view method,
                                    const std::string& body) const {
  base::ContextPtr limited = ctx;
  base::CancelOnReturn release;
  // A caller's own deadline is kept, even one longer than kCallTimeout. The cancel function goes
  // to release, which lives until the call has returned.
  if (!ctx->Deadline()) std::tie(limited, release.cancel) = base::WithTimeout(ctx, kCallTimeout);
  auto answer = client_->Call(limited, method, body);
  // Asks the context rather than the answer's error, so an expired deadline is noticed whatever
  // error the client gave. Failures for other reasons, cancellation included, leave the signer
  // running.
  if (!answer && base::Is(limited->Err(), base::kErrDeadlineExceeded)) {
    // A signer that stays silent past a deadline is not trusted with later calls either.
    (void)cmd_->Kill();
    (void)cmd_->Wait();
  }
  return answer;
}

// The background context has no deadline, so each of these calls gets kCallTimeout.
base::Result<base::Bytes> Key::CallForBytes(std::string_view method, const DataArgs& args) const {
  auto body = EncodeDataArgs(args);
  if (!body) return base::Fail(body.error());
  auto answer = Call(base::Background(), method, *body);
  if (!answer) return base::Fail(answer.error());
  return DecodeBytes(*answer);
}

// Assumes SHA-256, so the digest must be 32 bytes long.
base::Result<base::Bytes> Key::Sign(base::ByteView digest) const { return Sign(digest, HashOpts{crypto::Hash::kSha256}); }

base::Result<base::Bytes> Key::Sign(base::ByteView digest, const SignerOpts& opts) const {
  const Options options = std::visit([](const auto& o) -> Options { return o; }, opts);
  // Options that name no hash skip both checks, and the data goes to the signer at whatever length
  // it has.
  if (std::optional<crypto::Hash> hash = HashOf(options)) {
    // Only tests that the hash has a wire name; coming first, it reports an unsupported hash as
    // such and not as a length mismatch.
    if (auto name = HashWireName(hash); !name) return base::Fail(name.error());
    if (digest.size() != crypto::DigestSize(*hash)) {
      return base::Fail(base::Errorf("digest length of %v bytes does not match Hash function size of %v bytes",
                                     digest.size(), crypto::DigestSize(*hash)));
    }
  }
  return CallForBytes(kMethodSign, DataArgs{.data = base::Bytes(digest.begin(), digest.end()), .opts = options});
}

base::Result<base::Bytes> Key::Encrypt(base::ByteView plaintext, const Options& opts) const {
  return CallForBytes(kMethodEncrypt, DataArgs{.data = base::Bytes(plaintext.begin(), plaintext.end()), .opts = opts});
}

base::Result<base::Bytes> Key::Decrypt(base::ByteView ciphertext, const Options& opts) const {
  return CallForBytes(kMethodDecrypt, DataArgs{.data = base::Bytes(ciphertext.begin(), ciphertext.end()), .opts = opts});
}

// The context covers only the two calls made here: a deadline on it is shared by both, and without
// one each gets its own kCallTimeout. Later operations on the key do not use it.
base::Result<std::unique_ptr<Key>> Cred(const base::ContextPtr& ctx, const std::string& config_path) {
  const std::string path = ConfigPath(config_path);
  if (path.empty()) return base::Fail(kErrSignerCredUnavailable);
  auto binary = util::LoadSignerBinaryPath(path);
  if (!binary) {
    // A missing configuration becomes the same error as an empty path, so callers can test for one
    // value; other load errors pass through unchanged.
    if (base::Is(binary.error(), util::kErrSignerConfigUnavailable)) return base::Fail(kErrSignerCredUnavailable);
    return base::Fail(binary.error());
  }
  process::Command cmd;
  // The signer receives the path of the same configuration file that named its binary.
  cmd.argv = {*binary, path};
  cmd.env = process::Environ();
  auto child = process::DuplexChild::Start(cmd);
  if (!child) return base::Fail(base::Errorf("starting enterprise cert signer subprocess: %w", child.error()));
  // From here on a failure destroys the key, which stops the signer and reaps it.
  std::unique_ptr<Key> key(new Key(std::move(*child)));

  auto chain = key->Call(ctx, kMethodCertificateChain, EncodeEmpty());
  if (!chain) return base::Fail(base::Errorf("failed to retrieve certificate chain: %w", chain.error()));
  auto certs = DecodeByteList(*chain);
  if (!certs) return base::Fail(base::Errorf("failed to retrieve certificate chain: %w", certs.error()));
  key->chain_ = std::move(*certs);

  auto answer = key->Call(ctx, kMethodPublic, EncodeEmpty());
  if (!answer) return base::Fail(base::Errorf("failed to retrieve public key: %w", answer.error()));
  auto der = DecodeBytes(*answer);
  if (!der) return base::Fail(base::Errorf("failed to retrieve public key: %w", der.error()));
  auto public_key = crypto::PublicKey::ParsePkix(*der);
  if (!public_key) return base::Fail(base::Errorf("failed to parse public key: %w", public_key.error()));
  // Checked before the key is returned, so no caller gets a Key whose public key is of a refused
  // type or size.
  if (auto err = CheckPublicKey(*public_key)) return base::Fail(err);
  key->public_key_ = std::move(*public_key);
  return key;
}

}  // namespace cloud::auth::certsigner::client
