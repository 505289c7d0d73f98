/*
 * Parses, builds, generates and encodes public and private keys, each held as an owned EVP_PKEY.
 * Public keys that are parsed or built from RSA numbers pass through Validate, while FromEc checks
 * its point itself. Bad input comes back as an error carrying OpenSSL's queued reasons; reads and
 * encodings that should succeed on a valid key go to internal::Fatal instead. Raw pointers from
 * OpenSSL go into an owner as soon as they are known to be good, so that later early returns free
 * them.
 */
#include "crypto/keys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>

#include "base/format.h"
#include "crypto/internal.h"
#include "crypto/pem.h"

namespace crypto {

// Curve numbers are passed to OpenSSL unchanged, by GenerateEc for example, so a constant that
// differed from OpenSSL's would pick another curve. The build stops instead.
static_assert(kNidP256 == NID_X9_62_prime256v1);
static_assert(kNidP384 == NID_secp384r1);
static_assert(kNidP521 == NID_secp521r1);

// An EVP_PKEY is reference counted, so this gives up one reference; the key goes away with the
// last one.
void internal::PkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

namespace {

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
struct BldFree {
  void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p8) const { PKCS8_PRIV_KEY_INFO_free(p8); }
};
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;

// Reading the reasons empties the queue, so this should be called once per failure, right after
// the call that failed.
base::Error OpenSslError(std::string_view what) {
  return base::Errorf("crypto: %s: %s", what, internal::OpenSslErrors());
}

// Ed25519, X25519 and DH keys come out as kOther; ParsePkcs8 and CanSign look at the base id
// instead to tell them apart.
KeyType TypeOf(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: return KeyType::kRsa;
    case EVP_PKEY_EC: return KeyType::kEc;
    default: return KeyType::kOther;
  }
}

// Aborts when the key lacks the parameter, so accessors built on this need a key of the right
// type: RsaModulus on an EC key ends the process.
BnPtr GetBn(const EVP_PKEY* key, const char* name) {
  // With a null pointer here OpenSSL allocates the number, and the caller owns it.
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) internal::Fatal(name);
  return BnPtr(bn);
}

// Big-endian bytes of a number, padded on the left with zeros up to width. A number that needs
// more than width bytes keeps them all. With width 32, a 31-byte coordinate gets one leading zero;
// with the default 0 there is no padding, and zero gives an empty result.
base::Bytes BnBytes(const BIGNUM* bn, std::size_t width = 0) {
  std::size_t n = static_cast<std::size_t>(BN_num_bytes(bn));
  base::Bytes out(std::max(n, width));
  BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
  return out;
}

// What the keys need of curve `nid`: its field size in bytes, and whether its cofactor is 1.
struct Curve {
  std::size_t field_bytes = 0;  // 0: not a curve OpenSSL knows
  bool cofactor_one = false;
};

Curve CurveOf(int nid) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
  // A failed lookup leaves an entry in OpenSSL's queue. FromEc and GenerateEc empty the queue when
  // they see a field size of 0.
  if (group == nullptr) return {};
  // Rounds bits up to whole bytes: P-256 gives (256 + 7) / 8 = 32 and P-521 gives (521 + 7) / 8 =
  // 66.
  Curve curve{(static_cast<std::size_t>(EC_GROUP_get_degree(group)) + 7) / 8,
              BN_is_one(EC_GROUP_get0_cofactor(group)) == 1};
  EC_GROUP_free(group);
  return curve;
}

// The field size in bytes of curve `nid`, or 0 for a curve OpenSSL does not know.
std::size_t FieldBytes(int nid) { return CurveOf(nid).field_bytes; }

// Strips the leading zeros of a big-endian number.
base::ByteView TrimZeros(base::ByteView v) {
  while (!v.empty() && v.front() == 0) v = v.subspan(1);
  return v;
}

// Refuses RSA keys that no sound peer makes: non-positive modulus, even or tiny exponent, or an
// exponent beyond 64 bits.
base::Error CheckRsa(const EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    // The first read may have succeeded before the second failed. BN_free accepts null, so both
    // can be freed without a test.
    BN_free(n);
    BN_free(e);
    return OpenSslError("reading rsa key");
  }
  BnPtr nn(n), ee(e);
  if (BN_is_negative(n) || BN_is_zero(n)) return base::Error("crypto: rsa modulus is not a positive number");
  // 65537 passes: it is odd, above 1 and 17 bits long. The 64-bit limit also makes the exponent
  // fit the std::uint64_t that RsaExponent returns.
  if (BN_is_negative(e) || !BN_is_odd(e) || BN_is_one(e) || BN_num_bits(e) > 64) {
    return base::Error("crypto: rsa public exponent is not an odd number between 3 and 2^64-1");
  }
  // An empty Error means that the key passed; Validate tests it as a condition.
  return base::Error();
}

// Checks what every parsed public key must satisfy.
base::Result<PublicKey> Validate(base::Result<PublicKey> key) {
  // An error goes through unchanged, so a caller may hand over a Result without looking at it
  // first.
  if (!key) return key;
  if (key->type() == KeyType::kRsa) {
    if (base::Error err = CheckRsa(key->get())) return base::Fail(err);
  } else if (key->type() != KeyType::kEc) {
    return base::Fail(base::Error("crypto: unsupported public key type"));
  }
  return key;
}

base::Bytes FromBio(BIO* bio) {
  char* data = nullptr;
  // data points into memory that the BIO owns, so the bytes are copied out before the caller frees
  // it.
  long len = BIO_get_mem_data(bio, &data);
  return base::Bytes(data, data + len);
}

// True when `der` is, in full, a PKCS #8 PrivateKeyInfo.
bool IsPkcs8(base::ByteView der) {
  const unsigned char* p = der.data();
  P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  // For input in another format the attempt above fails and queues errors. They are dropped here
  // so that they do not turn up in the message of a later, unrelated failure.
  internal::OpenSslErrors();
  // p has moved past what was decoded, so it equals the end only if nothing follows the structure.
  return p8 && p == der.data() + der.size();
}

}  // namespace

// ---- PublicKey ----

base::Result<PublicKey> PublicKey::ParsePkix(base::ByteView der) {
  // The d2i functions take the length as a long, so a larger size must be refused before the cast.
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) return base::Fail(base::Error("crypto: key too large"));
  const unsigned char* p = der.data();
  EVP_PKEY* raw = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (raw == nullptr) return base::Fail(OpenSslError("malformed pkix public key"));
  PublicKey key(raw);
  // d2i_PUBKEY stops at the end of the structure and ignores what follows, so leftovers must be
  // looked for here.
  if (p != der.data() + der.size()) return base::Fail(base::Error("crypto: trailing data after pkix public key"));
  // Encoding the key again and comparing it with the input gives each accepted key a single byte
  // form. Input that OpenSSL reads leniently but would write differently, such as a length in a
  // longer form than needed, is refused.
  base::Bytes again = key.MarshalPkix();
  if (!std::equal(again.begin(), again.end(), der.begin(), der.end())) {
    return base::Fail(base::Error("crypto: pkix public key is not in canonical DER form"));
  }
  return Validate(std::move(key));
}

// The same steps as ParsePkix, for the bare RSA structure of modulus and exponent. It names no
// algorithm, so the type has to be given to d2i_PublicKey.
base::Result<PublicKey> PublicKey::ParsePkcs1(base::ByteView der) {
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) return base::Fail(base::Error("crypto: key too large"));
  const unsigned char* p = der.data();
  EVP_PKEY* raw = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
  if (raw == nullptr) return base::Fail(OpenSslError("malformed pkcs1 rsa public key"));
  PublicKey key(raw);
  if (p != der.data() + der.size()) return base::Fail(base::Error("crypto: trailing data after pkcs1 rsa public key"));
  base::Bytes again = key.MarshalPkcs1();
  if (!std::equal(again.begin(), again.end(), der.begin(), der.end())) {
    return base::Fail(base::Error("crypto: pkcs1 rsa public key is not in canonical DER form"));
  }
  return Validate(std::move(key));
}

// Only the first block is looked at, and its label selects the parser; a public key behind a block
// of another kind is not found.
base::Result<PublicKey> PublicKey::ParsePem(std::string_view pem) {
  auto block = FirstPemBlock(pem);
  if (!block) return base::Fail(block.error());
  if (block->label == "PUBLIC KEY") return ParsePkix(block->der);
  if (block->label == "RSA PUBLIC KEY") return ParsePkcs1(block->der);
  return base::Fail(base::Errorf("crypto: PEM block %q is not a public key", block->label));
}

base::Result<PublicKey> PublicKey::FromRsa(base::ByteView modulus, std::uint64_t exponent) {
  // Zeros are stripped before the size check, so padding does not count towards the limit of 16384
  // / 8 = 2048 bytes, and a modulus of zeros only becomes empty.
  modulus = TrimZeros(modulus);
  if (modulus.empty()) return base::Fail(base::Error("crypto: rsa modulus is zero"));
  if (modulus.size() > 16384 / 8) return base::Fail(base::Error("crypto: rsa modulus too large"));
  BnPtr n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
  BnPtr e(BN_new());
  // These steps only allocate and copy, so their failure is fatal, while OpenSSL turning down the
  // numbers further on is an ordinary error.
  if (!n || !e || BN_set_word(e.get(), exponent) != 1) internal::Fatal("BN_bin2bn");
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    internal::Fatal("OSSL_PARAM_BLD_push_BN");
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  internal::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return base::Fail(OpenSslError("making rsa public key"));
  }
  // Oversized, even or tiny exponents are caught here, by CheckRsa.
  return Validate(PublicKey(raw));
}

base::Result<PublicKey> PublicKey::FromEc(int nid, base::ByteView x, base::ByteView y) {
  const Curve curve = CurveOf(nid);
  const std::size_t field = curve.field_bytes;
  const char* name = OBJ_nid2sn(nid);
  if (field == 0 || name == nullptr) {
    // The reasons are thrown away on purpose: the error names the curve, and a stale queue would
    // leak into the next message.
    internal::OpenSslErrors();
    return base::Fail(base::Errorf("crypto: unsupported elliptic curve %d", nid));
  }
  // Coordinates may come with leading zeros or with them left out. Trimming first makes the size
  // check depend on the value alone.
  x = TrimZeros(x);
  y = TrimZeros(y);
  if (x.size() > field || y.size() > field) return base::Fail(base::Error("crypto: ec point coordinate too large"));
  // One format byte followed by x and y at full field width: 65 bytes for P-256. The zero fill
  // supplies the padding for short coordinates.
  base::Bytes point(1 + 2 * field, 0);
  point[0] = 0x04;  // uncompressed
  // Right-aligns x in its field. For P-256, a 31-byte x starts at index 1 + 32 - 31 = 2, so index
  // 1 stays zero; y is aligned to the end of the buffer in the same way.
  std::copy(x.begin(), x.end(), point.begin() + 1 + field - x.size());
  std::copy(y.begin(), y.end(), point.end() - y.size());
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
    internal::Fatal("OSSL_PARAM_BLD_push");
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  internal::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return base::Fail(OpenSslError("making ec public key"));
  }
  // Owns raw from here on, so the failing check below still frees the key.
  PublicKey key(raw);
  // The full check adds n*Q = O to the partial one (a point on the curve, not at infinity); on a
  // curve whose cofactor is 1, such as the NIST curves, every point on it already has order n,
  // and that multiplication would cost more than a signature check with the key.
  internal::PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, raw, nullptr));
  // A context that could not be made counts as a failed check, so the key is refused rather than
  // returned unchecked.
  const int checked = !check                ? 0
                      : curve.cofactor_one ? EVP_PKEY_public_check_quick(check.get())
                                           : EVP_PKEY_public_check(check.get());
  if (checked != 1) {
    return base::Fail(OpenSslError("ec point is not on the curve"));
  }
  return key;
}

KeyType PublicKey::type() const { return TypeOf(key_.get()); }
int PublicKey::bits() const { return EVP_PKEY_get_bits(key_.get()); }

// The modulus without leading zeros, since no width is given.
base::Bytes PublicKey::RsaModulus() const { return BnBytes(GetBn(key_.get(), OSSL_PKEY_PARAM_RSA_N).get()); }

std::uint64_t PublicKey::RsaExponent() const {
  BnPtr e = GetBn(key_.get(), OSSL_PKEY_PARAM_RSA_E);
  std::uint64_t v = 0;
  // Takes in the bytes from the most significant on: 01 00 01 gives 1, then 256, then 65537.
  for (std::uint8_t b : BnBytes(e.get())) v = v << 8 | b;
  return v;
}

int PublicKey::EcCurveNid() const {
  char name[80];
  std::size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key_.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1) {
    internal::Fatal("reading the ec group name");
  }
  // The group name may be a short name such as "prime256v1" or a NIST name such as "P-256".
  // OBJ_sn2nid knows only the first kind, so the second lookup covers the other.
  int nid = OBJ_sn2nid(name);
  if (nid == NID_undef) nid = EC_curve_nist2nid(name);
  return nid;
}

base::Bytes PublicKey::EcX() const {
  // Padding to the field size keeps the length fixed for a curve; a short coordinate would
  // otherwise shift the bytes that EcPoint joins.
  return BnBytes(GetBn(key_.get(), OSSL_PKEY_PARAM_EC_PUB_X).get(), FieldBytes(EcCurveNid()));
}

base::Bytes PublicKey::EcY() const {
  return BnBytes(GetBn(key_.get(), OSSL_PKEY_PARAM_EC_PUB_Y).get(), FieldBytes(EcCurveNid()));
}

base::Bytes PublicKey::EcPoint() const {
  // The same uncompressed layout that FromEc builds: 0x04, then x, then y, which is 1 + 2 * 66 =
  // 133 bytes for P-521.
  base::Bytes out{0x04};
  base::Bytes x = EcX(), y = EcY();
  out.insert(out.end(), x.begin(), x.end());
  out.insert(out.end(), y.begin(), y.end());
  return out;
}

base::Bytes PublicKey::MarshalPkix() const {
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer and points der at it; owner frees it after the
  // bytes are copied into the result.
  int len = i2d_PUBKEY(key_.get(), &der);
  if (len <= 0) internal::Fatal("i2d_PUBKEY");
  std::unique_ptr<unsigned char, internal::OpenSslFree> owner(der);
  return base::Bytes(der, der + len);
}

std::string PublicKey::MarshalPkixPem() const {
  internal::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) internal::Fatal("PEM_write_bio_PUBKEY");
  base::Bytes out = FromBio(bio.get());
  return std::string(out.begin(), out.end());
}

base::Bytes PublicKey::MarshalPkcs1() const {
  unsigned char* der = nullptr;
  int len = i2d_PublicKey(key_.get(), &der);
  if (len <= 0) internal::Fatal("i2d_PublicKey");
  std::unique_ptr<unsigned char, internal::OpenSslFree> owner(der);
  return base::Bytes(der, der + len);
}

// Compares the keys themselves, not their encodings; keys of different types are unequal because
// only 1 counts as a match.
bool operator==(const PublicKey& a, const PublicKey& b) { return EVP_PKEY_eq(a.get(), b.get()) == 1; }

// ---- PrivateKey ----

base::Result<PrivateKey> PrivateKey::ParsePkcs8(base::ByteView der) {
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) return base::Fail(base::Error("crypto: key too large"));
  const unsigned char* p = der.data();
  P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!p8) return base::Fail(OpenSslError("malformed pkcs8 private key"));
  if (p != der.data() + der.size()) return base::Fail(base::Error("crypto: trailing data after pkcs8 private key"));
  // Makes a separate key object, so p8 can be freed when this function returns.
  EVP_PKEY* raw = EVP_PKCS82PKEY(p8.get());
  if (raw == nullptr) return base::Fail(OpenSslError("unusable pkcs8 private key"));
  PrivateKey key(raw);
  // A wider set than public keys have: key-agreement types are accepted too, so a parsed key may
  // still answer false to CanSign. For other types the key is freed on the way out.
  switch (EVP_PKEY_get_base_id(raw)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_EC:
    case EVP_PKEY_ED25519:
    case EVP_PKEY_X25519:
    case EVP_PKEY_X448:
    case EVP_PKEY_DH:
    case EVP_PKEY_DHX:
      return key;
    default:
      return base::Fail(base::Error("crypto: unsupported private key type"));
  }
}

base::Result<PrivateKey> PrivateKey::ParsePkcs1(base::ByteView der) {
  // d2i_PrivateKey also understands PKCS #8, so without this test such a key would be accepted
  // under the wrong format.
  if (IsPkcs8(der)) return base::Fail(base::Error("crypto: pkcs8 key given where a pkcs1 rsa private key was expected"));
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) return base::Fail(base::Error("crypto: key too large"));
  const unsigned char* p = der.data();
  EVP_PKEY* raw = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
  if (raw == nullptr) return base::Fail(OpenSslError("malformed pkcs1 rsa private key"));
  PrivateKey key(raw);
  if (p != der.data() + der.size()) return base::Fail(base::Error("crypto: trailing data after pkcs1 rsa private key"));
  if (key.type() != KeyType::kRsa) return base::Fail(base::Error("crypto: not an rsa private key"));
  return key;
}

base::Result<PrivateKey> PrivateKey::ParseEc(base::ByteView der) {
  // Same reason as in ParsePkcs1: the EC decoder would otherwise take a PKCS #8 wrapper too.
  if (IsPkcs8(der)) return base::Fail(base::Error("crypto: pkcs8 key given where an ec private key was expected"));
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) return base::Fail(base::Error("crypto: key too large"));
  const unsigned char* p = der.data();
  EVP_PKEY* raw = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der.size()));
  if (raw == nullptr) return base::Fail(OpenSslError("malformed ec private key"));
  PrivateKey key(raw);
  if (p != der.data() + der.size()) return base::Fail(base::Error("crypto: trailing data after ec private key"));
  if (key.type() != KeyType::kEc) return base::Fail(base::Error("crypto: not an ec private key"));
  return key;
}

base::Result<PrivateKey> PrivateKey::ParsePem(std::string_view pem) {
  auto block = FirstPemBlock(pem);
  if (!block) return base::Fail(block.error());
  // Each label is held to its own format: ParsePkcs1 and ParseEc turn away PKCS #8 content.
  if (block->label == "PRIVATE KEY") return ParsePkcs8(block->der);
  if (block->label == "RSA PRIVATE KEY") return ParsePkcs1(block->der);
  if (block->label == "EC PRIVATE KEY") return ParseEc(block->der);
  return base::Fail(base::Errorf("crypto: PEM block %q is not a private key", block->label));
}

base::Result<PrivateKey> PrivateKey::GenerateRsa(int bits) {
  // The key size is read from a variable argument list as a std::size_t. No conversion happens
  // there, so passing the int itself would be undefined behaviour.
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits));
  if (raw == nullptr) return base::Fail(OpenSslError("generating rsa key"));
  return PrivateKey(raw);
}

base::Result<PrivateKey> PrivateKey::GenerateEc(int nid) {
  const char* name = OBJ_nid2sn(nid);
  // A name alone does not prove that the number is a curve, since OBJ_nid2sn knows other objects
  // too; the field size does.
  if (name == nullptr || FieldBytes(nid) == 0) {
    internal::OpenSslErrors();
    return base::Fail(base::Errorf("crypto: unsupported elliptic curve %d", nid));
  }
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", name);
  if (raw == nullptr) return base::Fail(OpenSslError("generating ec key"));
  return PrivateKey(raw);
}

KeyType PrivateKey::type() const { return TypeOf(key_.get()); }
int PrivateKey::bits() const { return EVP_PKEY_get_bits(key_.get()); }

std::string_view PrivateKey::Algorithm() const {
  const char* name = EVP_PKEY_get0_type_name(key_.get());
  // The name belongs to OpenSSL, and the view does not keep it alive.
  return name != nullptr ? name : "unknown";
}

bool PrivateKey::CanSign() const {
  // X25519, X448 and DH keys, which ParsePkcs8 accepts, only agree on secrets and so fall to the
  // default.
  switch (EVP_PKEY_get_base_id(key_.get())) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_EC:
    case EVP_PKEY_ED25519:
      return true;
    default:
      return false;
  }
}

PublicKey PrivateKey::Public() const {
  // Going through the public encoding yields a new key object without the private part. Sharing
  // key_ instead would carry the private key along inside a PublicKey.
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key_.get(), &der);
  if (len <= 0) internal::Fatal("i2d_PUBKEY");
  std::unique_ptr<unsigned char, internal::OpenSslFree> owner(der);
  const unsigned char* p = der;
  EVP_PKEY* raw = d2i_PUBKEY(nullptr, &p, len);
  if (raw == nullptr) internal::Fatal("d2i_PUBKEY");
  return PublicKey(raw);
}

base::Bytes PrivateKey::MarshalPkcs8() const {
  P8Ptr p8(EVP_PKEY2PKCS8(key_.get()));
  unsigned char* der = nullptr;
  // A failed conversion gives length 0, so both failures end in the same Fatal call.
  int len = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der) : 0;
  if (len <= 0) internal::Fatal("i2d_PKCS8_PRIV_KEY_INFO");
  std::unique_ptr<unsigned char, internal::OpenSslFree> owner(der);
  return base::Bytes(der, der + len);
}

std::string PrivateKey::MarshalPkcs8Pem() const {
  internal::BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher means that the key is written unencrypted, under the label "PRIVATE KEY",
  // which ParsePem reads back through ParsePkcs8.
  if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    internal::Fatal("PEM_write_bio_PKCS8PrivateKey");
  }
  base::Bytes out = FromBio(bio.get());
  return std::string(out.begin(), out.end());
}

}  // namespace crypto
