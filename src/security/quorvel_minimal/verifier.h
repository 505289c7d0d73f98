// The process-wide verifier of login-ticket signatures. It starts unset: until one is installed,
// every ticket fails its check with "No global verifier set".
//
// Thread-safe: the verifier is read under a shared lock held while it runs; installing or
// replacing it takes the lock exclusively.
#pragma once

#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/error.h"

namespace security::quorvel_minimal {

// The signature of a ticket: its method ("ecdsa" for message tickets), the signing key's id and
// the signature bytes.
struct TicketSignature {
  std::string Method;
  std::string KeyId;
  base::Bytes Hash;
};

// Checks a ticket's signature over its signed bytes; the empty error when it holds.
// Called from any thread, possibly at once.
class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual base::Error Verify(const TicketSignature& signature, base::ByteView signed_bytes) const = 0;
};

// Installs `verifier` (null uninstalls) and returns the one it replaces.
std::shared_ptr<const Verifier> SetVerifier(std::shared_ptr<const Verifier> verifier);

// Checks `signature` over `signed_bytes` with the installed verifier.
base::Error VerifySignature(const TicketSignature& signature, base::ByteView signed_bytes);

}  // namespace security::quorvel_minimal
