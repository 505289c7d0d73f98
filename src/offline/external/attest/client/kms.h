// The key-management client as the activation flow uses it: asymmetric decryption under a
// customer-managed key version, and release.
//
// Implementations say which threads may call them; the flow uses one from its one thread.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace offline::external::attest::client {

class KmsClient {
 public:
  virtual ~KmsClient() = default;
  // One asymmetric-decrypt call: `name` is the key version's resource name, `ciphertext` the
  // wrapped key. Returns the response's plaintext, or the call's error unchanged.
  virtual base::Result<base::Bytes> AsymmetricDecrypt(const base::ContextPtr& ctx, const std::string& name,
                                                      base::ByteView ciphertext) = 0;
  // Releases the client; calling it again does nothing.
  virtual base::Error Close() = 0;
};

}  // namespace offline::external::attest::client
