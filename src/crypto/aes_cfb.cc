/*
 * Encrypts and decrypts byte strings with AES-CFB128 through OpenSSL's EVP interface. Both public
 * functions pass their arguments to one helper and differ only in the direction flag; nothing is
 * kept between calls.
 */
#include "crypto/aes_cfb.h"

#include <openssl/evp.h>

#include <memory>

#include "base/format.h"
#include "crypto/internal.h"

namespace crypto {
namespace {

base::Result<base::Bytes> AesCfb(base::ByteView key, base::ByteView iv, base::ByteView data,
                                 bool encrypt) {
  // The key length alone selects the cipher: 24 bytes give AES-192, for example, and a length such
  // as 15 leaves null, which is refused below.
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cfb128()
                             : key.size() == 24 ? EVP_aes_192_cfb128()
                             : key.size() == 32 ? EVP_aes_256_cfb128()
                                                : nullptr;
  if (cipher == nullptr) {
    return base::Fail(base::Errorf("crypto: aes-cfb: key of %d bytes", key.size()));
  }
  if (iv.size() != 16) return base::Fail(base::Errorf("crypto: aes-cfb: iv of %d bytes", iv.size()));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  // A failed allocation goes to internal::Fatal, unlike bad sizes and cipher errors, which come
  // back as a Result.
  if (!ctx) internal::Fatal("EVP_CIPHER_CTX_new");
  // Leaves one spare block for EVP. CFB adds no padding, so 19 bytes of input get a 35-byte buffer
  // that is cut back to 19 at the end.
  base::Bytes out(data.size() + 16);
  int len = 0;
  int tail = 0;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail) != 1) {
    return base::Fail(base::Errorf("crypto: aes-cfb: %s", internal::OpenSslErrors()));
  }
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

}  // namespace

base::Result<base::Bytes> AesCfbEncrypt(base::ByteView key, base::ByteView iv, base::ByteView data) {
  return AesCfb(key, iv, data, true);
}

base::Result<base::Bytes> AesCfbDecrypt(base::ByteView key, base::ByteView iv, base::ByteView data) {
  return AesCfb(key, iv, data, false);
}

}  // namespace crypto
