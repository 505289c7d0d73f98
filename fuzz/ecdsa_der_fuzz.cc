// ECDSA signatures in their DER form, as a signer returns them. The reader must take exactly the
// DER encodings of a SEQUENCE of two non-negative INTEGERs: the reference here decodes with
// OpenSSL, which also takes some BER forms, and keeps only an input that encodes back to
// itself. The integers come back without leading zeros and re-encode to the input.
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "crypto/signature.h"

namespace {

base::Bytes Bin(const BIGNUM* bn) {
  base::Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto got = crypto::ParseEcdsaDer(base::ByteView(data, size));

  const unsigned char* p = data;
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size));
  bool der = false;
  base::Bytes r, s;
  if (sig != nullptr && p == data + size) {
    unsigned char* again = nullptr;
    const int len = i2d_ECDSA_SIG(sig, &again);
    der = len == static_cast<int>(size) && std::equal(again, again + len, data);
    OPENSSL_free(again);
    der = der && !BN_is_negative(ECDSA_SIG_get0_r(sig)) && !BN_is_negative(ECDSA_SIG_get0_s(sig));
    r = Bin(ECDSA_SIG_get0_r(sig));
    s = Bin(ECDSA_SIG_get0_s(sig));
  }
  ECDSA_SIG_free(sig);

  if (got.has_value() != der) __builtin_trap();
  if (!got) return 0;
  if (got->r != r || got->s != s) __builtin_trap();
  if ((!r.empty() && r[0] == 0) || (!s.empty() && s[0] == 0)) __builtin_trap();
  return 0;
}
