/*
 * Tests certificate expiry times and ParseKeyPair on certificates made on the spot, so no fixture
 * files are needed. SelfSigned turns a generated key into PEM text, and the tests feed that text
 * to the parsers alone, joined with keys, or cut short.
 */
#include "crypto/key_pair.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <string>

#include "crypto/pem.h"

namespace crypto {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// A PEM certificate for `key`, signed by itself, valid until `not_after` (an ASN.1 time text).
std::string SelfSigned(const PrivateKey& key, const char* cn, const char* not_after = "20300101000000Z") {
  X509* x = X509_new();
  // X.509 versions are stored from zero, so 2 means version 3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  // This is the certificate's own name object, so adding the entry changes the subject in place
  // and name must not be freed here.
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // The issuer is a copy of the subject, so it has to be set after the CN entry is added.
  X509_set_issuer_name(x, name);
  ASN1_TIME* from = ASN1_TIME_new();
  ASN1_TIME* to = ASN1_TIME_new();
  ASN1_TIME_set_string(from, "20200101000000Z");
  ASN1_TIME_set_string(to, not_after);
  // The set1 calls copy the times, which is why from and to are still freed below.
  X509_set1_notBefore(x, from);
  X509_set1_notAfter(x, to);
  X509_set_pubkey(x, key.get());
  // The signature covers the fields above, so signing comes last.
  X509_sign(x, key.get(), EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  // data points into the BIO's own memory, so the text must be copied before BIO_free.
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  ASN1_TIME_free(from);
  ASN1_TIME_free(to);
  X509_free(x);
  return pem;
}

TEST(CertificateNotAfter, ReadsBothTimeForms) {
  const PrivateKey key = PrivateKey::GenerateEc(kNidP256).value();
  // The bounds in numbers: 2106-02-07 06:28:16 is 2^32 seconds after 1970, one more than an
  // unsigned 32-bit count holds. A signed 64-bit count of nanoseconds ends during 2262-04-11
  // 23:47:16, so that second is still exact and the next one becomes max(). The two-digit year 49
  // means 2049, since UTCTime puts 50 to 99 in the 1900s.
  struct Case {
    const char* text;
    std::chrono::system_clock::time_point want;
  } cases[] = {
      {"20300101000000Z", sys_days(std::chrono::year(2030) / 1 / 1)},                 // GeneralizedTime
      {"491231235959Z", sys_days(std::chrono::year(2049) / 12 / 31) + 23h + 59min + 59s},  // UTCTime
      {"21060207062816Z", sys_days(std::chrono::year(2106) / 2 / 7) + 6h + 28min + 16s},   // past 32-bit time
      // Past the clock's range: its ends. 99991231235959Z stands for no expiry date.
      {"22620411234716Z", sys_days(std::chrono::year(2262) / 4 / 11) + 23h + 47min + 16s},
      {"22620411234717Z", std::chrono::system_clock::time_point::max()},
      {"99991231235959Z", std::chrono::system_clock::time_point::max()},
      {"16000101000000Z", std::chrono::system_clock::time_point::min()},
  };
  for (const Case& c : cases) {
    auto cert = Certificate::ParseDer(FirstPemBlock(SelfSigned(key, "t", c.text)).value().der).value();
    auto got = cert.NotAfter();
    // got is dereferenced next, so an error has to stop the test here, with its message shown.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseKeyPair, ChainAndKeyFromOneTextOrTwo) {
  const PrivateKey leaf_key = PrivateKey::GenerateEc(kNidP256).value();
  // An RSA key beside the EC leaf key: the second certificate's key need not match, or even be of
  // the same type.
  const PrivateKey other_key = PrivateKey::GenerateRsa(2048).value();
  const std::string leaf = SelfSigned(leaf_key, "leaf");
  const std::string intermediate = SelfSigned(other_key, "intermediate");

  // One text with the key between the certificates, as certificate-provider commands print it.
  const std::string both = leaf + leaf_key.MarshalPkcs8Pem() + intermediate;
  auto pair = ParseKeyPair(both, both);
  ASSERT_TRUE(pair) << pair.error().message();
  // The indexing below needs both certificates, hence an assertion that ends the test.
  ASSERT_EQ(pair->chain.size(), 2u);
  EXPECT_EQ(pair->chain[0].Subject(), "CN=leaf");
  EXPECT_EQ(pair->chain[1].Subject(), "CN=intermediate");
  EXPECT_EQ(pair->key->Public(), leaf_key.Public());

  // Text ahead of the BEGIN line must not disturb the search for the key block.
  auto apart = ParseKeyPair(leaf, "junk before the key\n" + leaf_key.MarshalPkcs8Pem());
  ASSERT_TRUE(apart) << apart.error().message();
  EXPECT_EQ(apart->chain.size(), 1u);
}

TEST(ParseKeyPair, Refusals) {
  const PrivateKey leaf_key = PrivateKey::GenerateEc(kNidP256).value();
  const PrivateKey other_key = PrivateKey::GenerateEc(kNidP256).value();
  const std::string leaf = SelfSigned(leaf_key, "leaf");
  const std::string key = leaf_key.MarshalPkcs8Pem();
  // Half of the text has the BEGIN line but no END line, so the block is malformed rather than
  // absent.
  const std::string cut = leaf.substr(0, leaf.size() / 2);
  struct Case {
    const char* name;
    std::string cert_pem, key_pem, want;
  } cases[] = {
      {"nothing", "", "", "crypto: no CERTIFICATE PEM block in the certificate input"},
      {"swapped", key, leaf,
       "crypto: no CERTIFICATE PEM block in the certificate input, only a private key (were the inputs swapped?)"},
      {"no key", leaf, leaf, "crypto: no private key PEM block in the key input"},
      {"another key", leaf, other_key.MarshalPkcs8Pem(),
       "crypto: the private key does not match the leaf certificate's public key"},
      {"cut certificate", cut, key, "crypto: certificate input: crypto: malformed PEM block after 0 blocks"},
  };
  for (const Case& c : cases) {
    auto got = ParseKeyPair(c.cert_pem, c.key_pem);
    ASSERT_FALSE(got) << c.name;
    // Only the start is compared, so a message may go on after the expected text.
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.name << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace crypto
