#include "crypto/x509.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>

#include "base/format.h"
#include "crypto/internal.h"

namespace crypto {
namespace {

std::string NameText(const X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio) internal::Fatal("BIO_new");
  if (X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) internal::Fatal("X509_NAME_print_ex");
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

void Certificate::Free::operator()(x509_st* cert) const { X509_free(cert); }

base::Result<Certificate> Certificate::ParseDer(base::ByteView der) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) {
    return base::Fail(base::Errorf("x509: malformed certificate: %s", internal::OpenSslErrors()));
  }
  std::shared_ptr<x509_st> owned(cert, Free());
  if (p != der.data() + der.size()) {
    return base::Fail(base::Errorf("x509: trailing data after certificate (%d bytes)",
                                   static_cast<std::size_t>(der.data() + der.size() - p)));
  }
  return Certificate(std::move(owned), base::Bytes(der.begin(), der.end()));
}

std::string Certificate::Subject() const { return NameText(X509_get_subject_name(cert_.get())); }
std::string Certificate::Issuer() const { return NameText(X509_get_issuer_name(cert_.get())); }

base::Result<PublicKey> Certificate::PublicKeyOf() const {
  const X509_PUBKEY* spki = X509_get_X509_PUBKEY(cert_.get());
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(spki, &der);
  if (len <= 0) return base::Fail(base::Errorf("x509: encoding public key: %s", internal::OpenSslErrors()));
  base::Bytes bytes(der, der + len);
  OPENSSL_free(der);
  return PublicKey::ParsePkix(bytes);
}

base::Result<std::chrono::system_clock::time_point> Certificate::NotAfter() const {
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert_.get()), &tm) != 1) {
    return base::Fail(base::Errorf("x509: invalid notAfter time: %s", internal::OpenSslErrors()));
  }
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

base::Bytes Certificate::PublicKeyInfoDer() const {
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert_.get()), &der);
  if (len <= 0) internal::Fatal("i2d_X509_PUBKEY");  // a parsed certificate always re-encodes
  base::Bytes bytes(der, der + len);
  OPENSSL_free(der);
  return bytes;
}

std::string Certificate::PublicKeyAlgorithm() const {
  ASN1_OBJECT* oid = nullptr;
  if (X509_PUBKEY_get0_param(&oid, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(cert_.get())) != 1 ||
      oid == nullptr) {
    return "";
  }
  switch (OBJ_obj2nid(oid)) {
    case NID_rsaEncryption: return "RSA";
    case NID_dsa: return "DSA";
    case NID_X9_62_id_ecPublicKey: return "ECDSA";
    case NID_ED25519: return "Ed25519";
    case NID_undef: {
      char text[128];
      const int n = OBJ_obj2txt(text, sizeof text, oid, /*no_name=*/1);
      return n > 0 ? std::string(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1)) : "";
    }
    default: return OBJ_nid2sn(OBJ_obj2nid(oid));
  }
}

}  // namespace crypto
