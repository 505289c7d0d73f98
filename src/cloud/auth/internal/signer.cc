#include "cloud/auth/internal/signer.h"

#include "base/format.h"
#include "crypto/pem.h"
#include "crypto/signature.h"

namespace cloud::auth::internal {
namespace {

class LocalSigner final : public Signer {
 public:
  explicit LocalSigner(crypto::PrivateKey key) : key_(std::move(key)), public_(key_.Public()) {}
  const crypto::PublicKey& Public() const override { return public_; }
  base::Result<base::Bytes> Sign(base::ByteView digest) const override {
    return crypto::SignDigest(key_, crypto::Hash::kSha256, digest);
  }

 private:
  const crypto::PrivateKey key_;
  const crypto::PublicKey public_;
};

}  // namespace

base::Result<std::shared_ptr<const Signer>> ParseKey(base::ByteView key) {
  base::Bytes der;
  if (auto block = crypto::FirstPemBlock(base::AsString(key))) {
    der = std::move(block->der);
  } else {
    der.assign(key.begin(), key.end());
  }
  auto parsed = crypto::PrivateKey::ParsePkcs8(der);
  if (!parsed) {
    base::Error pkcs8 = parsed.error();
    parsed = crypto::PrivateKey::ParsePkcs1(der);
    if (!parsed) {
      base::Error pkcs1 = parsed.error();
      parsed = crypto::PrivateKey::ParseEc(der);
      if (!parsed) {
        return base::Fail(base::Errorf(
            "failed to parse private key. Tried PKCS8, PKCS1, and EC formats. Errors: [PKCS8: %v], [PKCS1: %v], [EC: %v]",
            pkcs8, pkcs1, parsed.error()));
      }
    }
  }
  if (!parsed->CanSign()) return base::Fail(base::Error("private key is not a signer"));
  return std::make_shared<const LocalSigner>(*std::move(parsed));
}

}  // namespace cloud::auth::internal
