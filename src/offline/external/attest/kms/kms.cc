#include "offline/external/attest/kms/kms.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/format.h"
#include "crypto/digest.h"
#include "crypto/keys.h"
#include "crypto/rsa_pss.h"
#include "offline/common/log/log.h"

namespace offline::external::attest::kms {
namespace {

std::string_view AsText(base::ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string_view KeyTypeName(crypto::KeyType type) {
  switch (type) {
    case crypto::KeyType::kRsa:
      return "RSA public key";
    case crypto::KeyType::kEc:
      return "EC public key";
    case crypto::KeyType::kOther:
      break;
  }
  return "public key of another algorithm";
}

// The key of a PEM text, read once per process. A run checks every signature against the same
// few built-in keys, and reading a key (OpenSSL sets up its key decoders for each) costs several
// times checking a signature with it. Only keys that were read are kept, at most kKeptKeys of
// them: a text beyond those is read anew each time.
class KeyMemo {
 public:
  static KeyMemo& Get() {
    static KeyMemo* memo = new KeyMemo();
    return *memo;
  }

  base::Result<std::shared_ptr<const crypto::PublicKey>> Read(std::string_view key_pem) {
    {
      std::lock_guard lock(mu_);
      if (auto it = keys_.find(key_pem); it != keys_.end()) return it->second;
    }
    auto key = keys::ReadKey(key_pem);
    if (!key) return base::Fail(key.error());
    auto shared = std::make_shared<const crypto::PublicKey>(*std::move(key));
    std::lock_guard lock(mu_);
    if (keys_.size() < kKeptKeys) keys_.emplace(std::string(key_pem), shared);
    return shared;
  }

 private:
  static constexpr std::size_t kKeptKeys = 16;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const crypto::PublicKey>, std::less<>> keys_;
};

}  // namespace

base::Error ValidateRSASignOfHashPSS(std::string_view key_pem, base::ByteView signature, base::ByteView digest) {
  auto read = KeyMemo::Get().Read(key_pem);
  if (!read) return read.error();
  const crypto::PublicKey& key = **read;
  if (key.type() != crypto::KeyType::kRsa) {
    return base::Errorf("key %q is not a RSA key", base::Sprintf("%s of %d bits", KeyTypeName(key.type()), key.bits()));
  }
  if (base::Error err = crypto::VerifyPssSha256(key, digest, signature)) return base::Errorf("rsa.VerifyPSS: %v", err);
  return {};
}

base::Error ValidateRSASignPSS(std::string_view key_pem, base::ByteView signature, base::ByteView data) {
  return ValidateRSASignOfHashPSS(key_pem, signature, crypto::Digest(crypto::Hash::kSha256, data));
}

base::Error VerifyPSSSignature(base::ByteView signature, base::ByteView data, const keys::KeyList& keys) {
  return VerifyPSSSignatureOfHash(signature, crypto::Digest(crypto::Hash::kSha256, data), keys);
}

base::Error VerifyPSSSignatureOfHash(base::ByteView signature, base::ByteView digest, const keys::KeyList& keys) {
  common::log::Info("Verifying PSS Signature", {{"keys count", keys.size()}});
  for (const base::Bytes& key : keys) {
    // A key that does not verify is no error of its own: another key may.
    if (!ValidateRSASignOfHashPSS(AsText(key), signature, digest)) return {};
  }
  return base::Error("signature could not be verified");
}

}  // namespace offline::external::attest::kms
