/*
 * Reads X.509 certificates with OpenSSL and hands out their fields as text, times and key bytes.
 * ParseDer decodes at once, while FromDer only decides whether the bytes are acceptable and leaves
 * the decoding to the first field that is read. Either way the field methods go through Decode,
 * whose once flag, result and error text sit in one Decoded record shared by a certificate's
 * copies. A failed decode is remembered too, and each field method turns it into an empty value or
 * an error.
 */
#include "crypto/x509.h"

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <mutex>

#include "base/format.h"
#include "base/os/time.h"
#include "base/saturate.h"
#include "crypto/internal.h"
#include "crypto/plain_certificate.h"

namespace crypto {
namespace {

// Prints the name into a memory BIO. The BIO keeps ownership of the text, which has no terminating
// zero to rely on, so it is copied out by length before the BIO is freed on return.
std::string NameText(const X509_NAME* name) {
  internal::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) internal::Fatal("BIO_new");
  if (X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) internal::Fatal("X509_NAME_print_ex");
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// A certificate as OpenSSL's ASN.1 decoder reads one, field for field, except that the subject
// public key stays its algorithm and its bits. Decoding a key is most of the cost of decoding a
// certificate (the provider's key decoders are set up for each), and OpenSSL's own decode accepts
// a key it cannot decode, so this template accepts exactly the certificates d2i_X509 accepts.
struct OpaqueKey {
  X509_ALGOR* algorithm;
  ASN1_BIT_STRING* bits;
};
struct SignedPart {
  ASN1_INTEGER* version;
  ASN1_INTEGER* serial;
  X509_ALGOR* algorithm;
  X509_NAME* issuer;
  X509_VAL* validity;
  X509_NAME* subject;
  OpaqueKey* key;
  ASN1_BIT_STRING* issuer_uid;
  ASN1_BIT_STRING* subject_uid;
  STACK_OF(X509_EXTENSION)* extensions;
};
struct CertificateShape {
  SignedPart* signed_part;
  X509_ALGOR* algorithm;
  ASN1_BIT_STRING* signature;
};

// Items stand in their encoded order. Those with a tag number are optional: version [0] and
// extensions [3] are wrapped in an explicit tag, while the two unique identifiers [1] and [2] have
// theirs replaced by an implicit one.
ASN1_SEQUENCE(OpaqueKey) = {
    ASN1_SIMPLE(OpaqueKey, algorithm, X509_ALGOR),
    ASN1_SIMPLE(OpaqueKey, bits, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(OpaqueKey)

ASN1_SEQUENCE(SignedPart) = {
    ASN1_EXP_OPT(SignedPart, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(SignedPart, serial, ASN1_INTEGER),
    ASN1_SIMPLE(SignedPart, algorithm, X509_ALGOR),
    ASN1_SIMPLE(SignedPart, issuer, X509_NAME),
    ASN1_SIMPLE(SignedPart, validity, X509_VAL),
    ASN1_SIMPLE(SignedPart, subject, X509_NAME),
    ASN1_SIMPLE(SignedPart, key, OpaqueKey),
    ASN1_IMP_OPT(SignedPart, issuer_uid, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(SignedPart, subject_uid, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(SignedPart, extensions, X509_EXTENSION, 3),
} ASN1_SEQUENCE_END(SignedPart)

ASN1_SEQUENCE(CertificateShape) = {
    ASN1_SIMPLE(CertificateShape, signed_part, SignedPart),
    ASN1_SIMPLE(CertificateShape, algorithm, X509_ALGOR),
    ASN1_SIMPLE(CertificateShape, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(CertificateShape)

// Whether `der` is one certificate OpenSSL decodes, with nothing after it: the error otherwise.
base::Error CheckCertificate(base::ByteView der) {
  // The decoder moves p just past the element it read, so any distance left to the end of the
  // input is trailing data: 1000 bytes holding a 998-byte certificate report 2.
  const unsigned char* p = der.data();
  ASN1_VALUE* shape = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), ASN1_ITEM_rptr(CertificateShape));
  if (shape == nullptr) return base::Errorf("x509: malformed certificate: %s", internal::OpenSslErrors());
  // The decoded shape has served its purpose once decoding succeeds; from here on only the
  // position of p matters.
  ASN1_item_free(shape, ASN1_ITEM_rptr(CertificateShape));
  if (p != der.data() + der.size()) {
    return base::Errorf("x509: trailing data after certificate (%d bytes)",
                        static_cast<std::size_t>(der.data() + der.size() - p));
  }
  return {};
}

}  // namespace

struct Certificate::Decoded {
  std::once_flag once;
  std::shared_ptr<x509_st> cert;  // null until decoded, or when OpenSSL refuses it
  std::string error;              // OpenSSL's reason when it refuses it
};

base::Result<Certificate> Certificate::ParseDer(base::ByteView der) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) {
    return base::Fail(base::Errorf("x509: malformed certificate: %s", internal::OpenSslErrors()));
  }
  auto decoded = std::make_shared<Decoded>();
  // Ownership passes to the shared pointer before the trailing-data check, so that the early
  // return below frees the certificate as well.
  decoded->cert.reset(cert, X509_free);
  if (p != der.data() + der.size()) {
    return base::Fail(base::Errorf("x509: trailing data after certificate (%d bytes)",
                                   static_cast<std::size_t>(der.data() + der.size() - p)));
  }
  // Spends the once flag on an empty call. Without this the first field read would run Decode's
  // lambda and decode the same bytes again.
  std::call_once(decoded->once, [] {});
  return Certificate(std::move(decoded), base::Bytes(der.begin(), der.end()));
}

base::Result<Certificate> Certificate::FromDer(base::ByteView der) {
  // A no from the walk is not a refusal: it only sends the bytes to OpenSSL's decoder, which has
  // the final word and supplies the error message.
  if (!IsPlainCertificate(der)) {
    if (base::Error err = CheckCertificate(der)) return base::Fail(std::move(err));
  }
  return Certificate(std::make_shared<Decoded>(), base::Bytes(der.begin(), der.end()));
}

// Concurrent first readers wait in call_once until one of them has stored either cert or error.
// Nothing in this file writes to the record afterwards, so callers may read both without a lock,
// provided they call Decode first.
const x509_st* Certificate::Decode() const {
  std::call_once(decoded_->once, [this] {
    const unsigned char* p = der_.data();
    ::X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der_.size()));
    if (cert != nullptr) {
      decoded_->cert.reset(cert, X509_free);
    } else {
      // The reason is kept as text because the decode runs only once, and later callers must still
      // be able to report it.
      decoded_->error = internal::OpenSslErrors();
    }
  });
  return decoded_->cert.get();
}

std::string Certificate::Subject() const {
  const x509_st* cert = Decode();
  return cert != nullptr ? NameText(X509_get_subject_name(cert)) : std::string();
}
std::string Certificate::Issuer() const {
  const x509_st* cert = Decode();
  return cert != nullptr ? NameText(X509_get_issuer_name(cert)) : std::string();
}

base::Result<PublicKey> Certificate::PublicKeyOf() const {
  const x509_st* cert = Decode();
  if (cert == nullptr) return base::Fail(base::Errorf("x509: malformed certificate: %s", decoded_->error));
  const X509_PUBKEY* spki = X509_get_X509_PUBKEY(cert);
  // With a null der, i2d allocates the output buffer itself, which is why the bytes are copied and
  // the buffer is then released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(spki, &der);
  if (len <= 0) return base::Fail(base::Errorf("x509: encoding public key: %s", internal::OpenSslErrors()));
  base::Bytes bytes(der, der + len);
  OPENSSL_free(der);
  // A key that OpenSSL cannot decode fails here rather than in Decode, since a certificate decodes
  // even when its key does not.
  return PublicKey::ParsePkix(bytes);
}

base::Result<std::chrono::system_clock::time_point> Certificate::NotAfter() const {
  const x509_st* cert = Decode();
  if (cert == nullptr) return base::Fail(base::Errorf("x509: malformed certificate: %s", decoded_->error));
  std::tm tm{};
  // Handles both UTCTime and GeneralizedTime. The resulting fields are in UTC, so they are
  // converted with FromUtc and not with a local-time function.
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) {
    return base::Fail(base::Errorf("x509: invalid notAfter time: %s", internal::OpenSslErrors()));
  }
  // A time the clock cannot hold is its first or last point: 99991231235959Z, the notAfter of a
  // certificate without an expiry date, lies past the last.
  return std::chrono::system_clock::time_point(base::WholeSecondsToDuration(base::os::FromUtc(tm)));
}

base::Bytes Certificate::PublicKeyInfoDer() const {
  const x509_st* cert = Decode();
  if (cert == nullptr) return {};
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (len <= 0) internal::Fatal("i2d_X509_PUBKEY");  // a decoded certificate always re-encodes
  base::Bytes bytes(der, der + len);
  OPENSSL_free(der);
  return bytes;
}

std::string Certificate::PublicKeyAlgorithm() const {
  const x509_st* cert = Decode();
  if (cert == nullptr) return "";
  // Receives a pointer into the certificate, which still owns the object, so it is not freed here.
  ASN1_OBJECT* oid = nullptr;
  if (X509_PUBKEY_get0_param(&oid, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(cert)) != 1 || oid == nullptr) {
    return "";
  }
  switch (OBJ_obj2nid(oid)) {
    case NID_rsaEncryption: return "RSA";
    case NID_dsa: return "DSA";
    case NID_X9_62_id_ecPublicKey: return "ECDSA";
    case NID_ED25519: return "Ed25519";
    // OpenSSL has no number for this identifier and therefore no short name, so its dotted form is
    // written out instead.
    case NID_undef: {
      char text[128];
      const int n = OBJ_obj2txt(text, sizeof text, oid, /*no_name=*/1);
      // OBJ_obj2txt returns the length of the full text even when the buffer cut it short. A
      // 200-character identifier gives n = 200 with 127 characters stored, and the min keeps the
      // copy within those.
      return n > 0 ? std::string(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1)) : "";
    }
    default: return OBJ_nid2sn(OBJ_obj2nid(oid));
  }
}

}  // namespace crypto
