// AES in CFB mode with 128-bit feedback (CFB128), as TPM credential protection encrypts the
// identity.
//
// Pure functions; any thread.
#pragma once

#include "base/bytes.h"
#include "base/result.h"

namespace crypto {

// Encrypts or decrypts with a 16-, 24- or 32-byte key and a 16-byte IV; the output is as long
// as the input. Fails for other key or IV sizes.
base::Result<base::Bytes> AesCfbEncrypt(base::ByteView key, base::ByteView iv, base::ByteView data);
base::Result<base::Bytes> AesCfbDecrypt(base::ByteView key, base::ByteView iv, base::ByteView data);

}  // namespace crypto
