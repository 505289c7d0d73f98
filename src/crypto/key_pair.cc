/*
 * Builds a KeyPair in two passes: first the certificates from one text, then the private key from
 * the other. The key is then compared with the first certificate, so a returned pair has a
 * non-empty chain and a key that fits its front.
 */
#include "crypto/key_pair.h"

#include <openssl/evp.h>

#include "base/format.h"
#include "crypto/pem.h"

namespace crypto {
namespace {

// ParseKeyPair sends the last of these labels to its fallback branch, so a label added here also
// needs a branch where the parser is chosen.
bool IsPrivateKeyLabel(std::string_view label) {
  return label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY";
}

}  // namespace

base::Result<KeyPair> ParseKeyPair(std::string_view cert_pem, std::string_view key_pem) {
  auto cert_blocks = PemBlocks(cert_pem);
  if (!cert_blocks) return base::Fail(base::Errorf("crypto: certificate input: %w", cert_blocks.error()));
  KeyPair pair;
  // Serves only the error text below; a key beside certificates is no error.
  bool key_in_cert_input = false;
  for (const PemBlock& block : *cert_blocks) {
    if (block.label == "CERTIFICATE") {
      auto cert = Certificate::ParseDer(block.der);
      if (!cert) return base::Fail(cert.error());
      pair.chain.push_back(std::move(*cert));
    } else if (IsPrivateKeyLabel(block.label)) {
      key_in_cert_input = true;
    }
  }
  if (pair.chain.empty()) {
    return base::Fail(base::Error(key_in_cert_input
                                      ? "crypto: no CERTIFICATE PEM block in the certificate input, only a private "
                                        "key (were the inputs swapped?)"
                                      : "crypto: no CERTIFICATE PEM block in the certificate input"));
  }

  auto key_blocks = PemBlocks(key_pem);
  if (!key_blocks) return base::Fail(base::Errorf("crypto: key input: %w", key_blocks.error()));
  // Points into key_blocks, which must stay unchanged while this is in use.
  const PemBlock* key_block = nullptr;
  for (const PemBlock& block : *key_blocks) {
    if (IsPrivateKeyLabel(block.label)) {
      key_block = &block;
      // The first key decides: a later one is not tried, even if this one turns out not to match.
      break;
    }
  }
  if (key_block == nullptr) return base::Fail(base::Error("crypto: no private key PEM block in the key input"));
  auto key = key_block->label == "PRIVATE KEY"       ? PrivateKey::ParsePkcs8(key_block->der)
             : key_block->label == "RSA PRIVATE KEY" ? PrivateKey::ParsePkcs1(key_block->der)
                                                     : PrivateKey::ParseEc(key_block->der);
  if (!key) return base::Fail(key.error());

  auto leaf_key = pair.chain.front().PublicKeyOf();
  if (!leaf_key) return base::Fail(leaf_key.error());
  // EVP_PKEY_eq also gives values other than 0 and 1, for instance for keys of different types, so
  // anything but 1 is a mismatch.
  if (EVP_PKEY_eq(leaf_key->get(), key->get()) != 1) {
    return base::Fail(base::Error("crypto: the private key does not match the leaf certificate's public key"));
  }
  pair.key = std::make_shared<const PrivateKey>(std::move(*key));
  return pair;
}

}  // namespace crypto
