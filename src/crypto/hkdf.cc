/*
 * Runs only the expand step of HKDF, so prk is used as it is, with no salt or extraction.
 */
#include "crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

#include "base/format.h"
#include "crypto/internal.h"

namespace crypto {

base::Result<base::Bytes> HkdfExpand(Hash hash, base::ByteView prk, base::ByteView info,
                                     std::size_t length) {
  // HKDF numbers its output blocks with a single byte, which allows 255 of them: 255 * 32 = 8160
  // bytes for SHA-256.
  if (length == 0 || length > 255 * DigestSize(hash)) {
    return base::Fail(base::Errorf("crypto: hkdf: %d bytes asked of %s, which gives 1 to %d",
                                   length, HashName(hash), 255 * DigestSize(hash)));
  }
  // Fetched once; the algorithm object lives as long as the process.
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) internal::Fatal("EVP_KDF_fetch(HKDF)");
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf), &EVP_KDF_CTX_free);
  if (!ctx) internal::Fatal("EVP_KDF_CTX_new");
  // The parameter list holds the address of mode, not its value, so mode must live until
  // EVP_KDF_derive returns; the same goes for empty and the caller's buffers.
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  // OpenSSL reads these buffers and never writes them.
  std::uint8_t empty = 0;
  // An empty view may have a null data pointer, so a real byte lends its address while the size
  // stays 0.
  auto* key = const_cast<std::uint8_t*>(prk.empty() ? &empty : prk.data());
  auto* info_data = const_cast<std::uint8_t*>(info.empty() ? &empty : info.data());
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(EvpMd(hash))), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key, prk.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_data, info.size()),
      OSSL_PARAM_construct_end(),
  };
  base::Bytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return base::Fail(base::Errorf("crypto: hkdf: %s", internal::OpenSslErrors()));
  }
  return out;
}

}  // namespace crypto
