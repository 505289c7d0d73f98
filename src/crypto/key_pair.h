// KeyPair: a TLS certificate chain with the private key of its leaf, read from PEM text as
// certificate tools write it (a chain file and a key file, or one file holding both).
//
// Pure functions; a KeyPair is immutable and may be shared between threads.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/keys.h"
#include "crypto/x509.h"

namespace crypto {

struct KeyPair {
  // Leaf first, in the order of the input.
  std::vector<Certificate> chain;
  std::shared_ptr<const PrivateKey> key;
};

// Every "CERTIFICATE" block of `cert_pem`, in order, and the first private-key block of
// `key_pem` ("PRIVATE KEY", "RSA PRIVATE KEY" or "EC PRIVATE KEY"); blocks of other labels are
// skipped, so one text may serve as both inputs. Fails when either is missing, when a
// certificate does not parse, or when the key is not the leaf's.
base::Result<KeyPair> ParseKeyPair(std::string_view cert_pem, std::string_view key_pem);

}  // namespace crypto
