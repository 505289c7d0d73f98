#include "crypto/x509.h"

#include "crypto/plain_certificate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace crypto {
namespace {

// A DER certificate made by the openssl tool for a fresh key made with `newkey` (its -newkey
// argument, preceded by whatever options it needs); `later` options override the usual subject
// and lifetime.
base::Bytes OpensslCertificate(const std::string& newkey = "-newkey rsa:2048", const std::string& later = "") {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("x509_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string cmd = "cd " + dir.string() + " && openssl req -x509 " + newkey + " -nodes -days 1 -subj '/O=Ferrovault Test/CN=x509 test' " + later +
                          " -keyout " + (dir / "key.pem").string() + " -outform DER -out " + (dir / "cert.der").string() +
                          " 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "cert.der", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::filesystem::remove_all(dir);
  const std::string der = s.str();
  return base::Bytes(der.begin(), der.end());
}

TEST(CertificateTest, ParsesStrictly) {
  const base::Bytes der = OpensslCertificate();
  ASSERT_FALSE(der.empty());
  auto cert = Certificate::ParseDer(der);
  ASSERT_TRUE(cert) << cert.error().message();
  EXPECT_EQ(cert->Der(), der);
  EXPECT_EQ(cert->Subject(), "CN=x509 test,O=Ferrovault Test");
  EXPECT_EQ(cert->Issuer(), cert->Subject());
  auto key = cert->PublicKeyOf();
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->type(), KeyType::kRsa);
  EXPECT_EQ(key->bits(), 2048);

  base::Bytes trailing = der;
  trailing.push_back(0);
  auto extra = Certificate::ParseDer(trailing);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(), "x509: trailing data after certificate (1 bytes)");
  base::Bytes cut(der.begin(), der.end() - 1);
  EXPECT_FALSE(Certificate::ParseDer(cut));
  EXPECT_FALSE(Certificate::ParseDer({}));
}

TEST(CertificateTest, PublicKeyAlgorithmAndInfo) {
  const struct {
    std::string newkey;
    std::string algorithm;
  } cases[] = {
      {"-newkey rsa:2048", "RSA"},
      {"-newkey ec -pkeyopt ec_paramgen_curve:P-256", "ECDSA"},
      {"-newkey ed25519", "Ed25519"},
      {"-newkey rsa-pss -pkeyopt rsa_keygen_bits:2048", "RSASSA-PSS"},
      // DSA parameters first, made in the same folder.
      {"$(openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsa.param) -newkey dsa:dsa.param",
       "DSA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm);
    base::Bytes der = OpensslCertificate(c.newkey);
    ASSERT_FALSE(der.empty());
    auto cert = Certificate::ParseDer(der);
    ASSERT_TRUE(cert) << cert.error().message();
    EXPECT_EQ(cert->PublicKeyAlgorithm(), c.algorithm);
    // The SubjectPublicKeyInfo lies within the certificate's bytes as they are.
    const base::Bytes spki = cert->PublicKeyInfoDer();
    ASSERT_GT(spki.size(), 30u);
    EXPECT_NE(std::search(der.begin(), der.end(), spki.begin(), spki.end()), der.end());
  }
}

// FromDer keeps the bytes and walks the structure; its fields, decoded on first use, are those
// ParseDer gives.
TEST(CertificateTest, FromDerDecodesOnFirstUse) {
  for (const std::string newkey : {"-newkey rsa:2048", "-newkey ec -pkeyopt ec_paramgen_curve:P-256"}) {
    SCOPED_TRACE(newkey);
    const base::Bytes der = OpensslCertificate(newkey);
    auto parsed = Certificate::ParseDer(der);
    auto walked = Certificate::FromDer(der);
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_TRUE(walked) << walked.error().message();
    const Certificate copy = *walked;  // copies share the one decode
    EXPECT_EQ(copy.Der(), der);
    EXPECT_EQ(copy.Subject(), parsed->Subject());
    EXPECT_EQ(walked->Issuer(), parsed->Issuer());
    EXPECT_EQ(walked->PublicKeyAlgorithm(), parsed->PublicKeyAlgorithm());
    EXPECT_EQ(walked->PublicKeyInfoDer(), parsed->PublicKeyInfoDer());
    EXPECT_EQ(walked->NotAfter().value(), parsed->NotAfter().value());
    EXPECT_EQ(walked->PublicKeyOf()->bits(), parsed->PublicKeyOf()->bits());

    base::Bytes trailing = der;
    trailing.push_back(0);
    EXPECT_EQ(Certificate::FromDer(trailing).error().message(), "x509: trailing data after certificate (1 bytes)");
  }
}

// Damage to a certificate's DER structure is refused by FromDer as by ParseDer.
TEST(CertificateTest, FromDerRefusesABrokenStructure) {
  const base::Bytes der = OpensslCertificate();
  ASSERT_GT(der.size(), 300u);
  ASSERT_EQ(der[0], 0x30);
  ASSERT_EQ(der[1], 0x82);  // a two-byte length, then the signed part
  auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes, std::size_t replaced) {
    base::Bytes out(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), bytes);
    out.insert(out.end(), der.begin() + static_cast<std::ptrdiff_t>(at + replaced), der.end());
    return out;
  };
  const struct {
    std::string name;
    base::Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"cut", base::Bytes(der.begin(), der.end() - 1)},
      {"a SET outside", with(0, {0x31}, 1)},
      {"the signed part as a SET", with(4, {0x31}, 1)},
      {"indefinite length", with(1, {0x80}, 3)},
      {"an element after the signature", [&] {
         base::Bytes b = der;
         b.insert(b.end(), {0x05, 0x00});
         const std::size_t len = b.size() - 4;
         b[2] = static_cast<std::uint8_t>(len >> 8);
         b[3] = static_cast<std::uint8_t>(len);
         return b;
       }()},
      {"40 zero bytes", base::Bytes(40, 0)},
      {"a zero tag for the signature algorithm's parameters", [&] {
         // The outer algorithm's NULL, just before the signature's BIT STRING.
         std::size_t at = der.size() - 3;
         while (at > 0 && !(der[at] == 0x05 && der[at + 1] == 0x00 && der[at + 2] == 0x03)) --at;
         return with(at, {0x00, 0x00}, 2);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Certificate::ParseDer(c.bytes));
    auto walked = Certificate::FromDer(c.bytes);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().message().rfind("x509: ", 0), 0u) << walked.error().message();
  }
}

// FromDer accepts exactly what ParseDer accepts, under random damage to certificates with RSA
// and EC keys and with extensions: replaced bytes, flipped bits and cuts, in the structure, the
// names, the extensions' contents and the key's bits alike. What both accept has the same fields.
TEST(CertificateTest, FromDerAcceptsWhatParseDerAccepts) {
  for (const std::string newkey :
       {"-newkey rsa:2048", "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -addext keyUsage=critical,keyCertSign"}) {
    SCOPED_TRACE(newkey);
    const base::Bytes der = OpensslCertificate(newkey);
    ASSERT_FALSE(der.empty());
    std::mt19937 random(25);
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 2500; ++round) {
      base::Bytes bytes = der;
      const std::size_t at = random() % bytes.size();
      switch (round % 4) {
        case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
        case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
        case 2: bytes.resize(at); break;
        case 3:
          bytes[at] = static_cast<std::uint8_t>(random());
          bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
          break;
      }
      auto parsed = Certificate::ParseDer(bytes);
      auto walked = Certificate::FromDer(bytes);
      SCOPED_TRACE("round " + std::to_string(round) + ", byte " + std::to_string(at));
      ASSERT_EQ(bool(walked), bool(parsed)) << (parsed ? walked.error().message() : parsed.error().message());
      if (!parsed) {
        ++refused;
        EXPECT_EQ(walked.error().message().rfind("x509: ", 0), 0u) << walked.error().message();
        continue;
      }
      ++accepted;
      EXPECT_EQ(walked->Subject(), parsed->Subject());
      EXPECT_EQ(walked->PublicKeyInfoDer(), parsed->PublicKeyInfoDer());
      EXPECT_EQ(bool(walked->PublicKeyOf()), bool(parsed->PublicKeyOf()));
    }
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
  }
}

// OpenSSL's decode accepts a certificate whose key it cannot decode, and FromDer does too: such
// a certificate is kept, and only asking for its key fails.
TEST(CertificateTest, FromDerKeepsACertificateWhoseKeyIsUndecodable) {
  const base::Bytes der = OpensslCertificate();
  // The RSA key's bits: a BIT STRING of 271 bytes, no unused bits, holding the key's SEQUENCE.
  const base::Bytes key_start = {0x03, 0x82, 0x01, 0x0f, 0x00, 0x30, 0x82, 0x01, 0x0a};
  auto at = std::search(der.begin(), der.end(), key_start.begin(), key_start.end());
  ASSERT_NE(at, der.end());
  base::Bytes bytes = der;
  bytes[static_cast<std::size_t>(at - der.begin()) + 5] = 0x31;  // the key's SEQUENCE as a SET
  auto parsed = Certificate::ParseDer(bytes);
  auto walked = Certificate::FromDer(bytes);
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_TRUE(walked) << walked.error().message();
  EXPECT_FALSE(parsed->PublicKeyOf());
  EXPECT_FALSE(walked->PublicKeyOf());
  EXPECT_EQ(walked->Subject(), "CN=x509 test,O=Ferrovault Test");
}

// What the openssl tool writes is of the plain form that FromDer takes after a walk of its
// structure: RSA and EC keys, a critical extension, a notAfter past 2049 (a GeneralizedTime).
TEST(PlainCertificateTest, WalksWhatCAsWrite) {
  const struct {
    std::string newkey, later;
  } cases[] = {
      {"-newkey rsa:2048", ""},
      {"-newkey ec -pkeyopt ec_paramgen_curve:P-256 -addext keyUsage=critical,keyCertSign", ""},
      {"-newkey rsa:2048", "-days 40000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newkey + " " + c.later);
    const base::Bytes der = OpensslCertificate(c.newkey, c.later);
    ASSERT_FALSE(der.empty());
    EXPECT_TRUE(IsPlainCertificate(der));
    base::Bytes trailing = der;
    trailing.push_back(0);
    EXPECT_FALSE(IsPlainCertificate(trailing));
    EXPECT_FALSE(IsPlainCertificate(base::ByteView(der).first(der.size() - 1)));
  }
}

// Forms outside the walk's are left to OpenSSL's decoder, which FromDer then follows: a name
// beyond ASCII, a negative serial number, a length in more bytes than it needs.
TEST(PlainCertificateTest, LeavesOtherFormsToOpenSSL) {
  const base::Bytes plain = OpensslCertificate();
  ASSERT_EQ(plain[1], 0x82);
  base::Bytes long_length = {0x30, 0x83, 0x00};
  long_length.insert(long_length.end(), plain.begin() + 2, plain.end());
  const struct {
    std::string name;
    base::Bytes der;
  } cases[] = {
      {"UTF-8 name", OpensslCertificate("-newkey rsa:2048", "-utf8 -subj /CN=Zo\xc3\xab")},
      {"negative serial", OpensslCertificate("-newkey rsa:2048", "-set_serial -5")},
      {"long-form length", long_length},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.der.empty());
    EXPECT_FALSE(IsPlainCertificate(c.der));
    auto parsed = Certificate::ParseDer(c.der);
    auto walked = Certificate::FromDer(c.der);
    EXPECT_EQ(bool(walked), bool(parsed));
  }
}

// Damage that OpenSSL's decoder refuses however rare it is under random damage: the walk says no
// too, and FromDer refuses.
TEST(PlainCertificateTest, RefusesWhatOpenSSLRefuses) {
  const base::Bytes der = OpensslCertificate();
  auto find = [&](const base::Bytes& pattern) {
    auto at = std::search(der.begin(), der.end(), pattern.begin(), pattern.end());
    EXPECT_NE(at, der.end());
    return static_cast<std::size_t>(at - der.begin());
  };
  const std::size_t serial = find({0xa0, 0x03, 0x02, 0x01, 0x02, 0x02}) + 7;  // the serial's first byte
  const std::size_t oid = find({0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b}) + 2;
  const std::size_t signature = der.size() - 257;  // the unused-bits byte of the 2048-bit signature
  ASSERT_EQ(der[signature - 4], 0x03);
  const struct {
    std::string name;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {
      {"serial padded with a zero byte", serial, 0x00},
      {"identifier with a padded subidentifier", oid + 1, 0x80},
      {"identifier ending inside a subidentifier", oid + 8, 0x8b},
      {"bit string with 8 unused bits", signature, 0x08},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Bytes bytes = der;
    bytes[c.at] = c.value;
    if (c.value == 0x00) bytes[c.at + 1] &= 0x7f;
    EXPECT_FALSE(Certificate::ParseDer(bytes));
    EXPECT_FALSE(IsPlainCertificate(bytes));
    EXPECT_FALSE(Certificate::FromDer(bytes));
  }
}

// The walk never takes a certificate that OpenSSL's decoder refuses, under random damage (replaced
// bytes, flipped bits, cuts, inserted bytes) anywhere: in the lengths, the integers, the
// identifiers, the names' text, the dates and the extensions. Undamaged parts of the structure
// keep the walk saying yes often enough for the check to mean something.
TEST(PlainCertificateTest, TakesNothingOpenSSLRefuses) {
  for (const auto& [newkey, later] : {std::pair{"-newkey rsa:2048", ""},
                                      std::pair{"-newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                                                "-addext keyUsage=critical,keyCertSign", "-days 40000"}}) {
    SCOPED_TRACE(newkey);
    const base::Bytes der = OpensslCertificate(newkey, later);
    ASSERT_TRUE(IsPlainCertificate(der));
    std::mt19937 random(71);
    int walked = 0;
    for (int round = 0; round < 20000; ++round) {
      base::Bytes bytes = der;
      // Most damage lands in the signed part, where the walk reads the most.
      const std::size_t at = random() % std::min<std::size_t>(bytes.size(), round % 2 == 0 ? 400 : bytes.size());
      switch (round % 5) {
        case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
        case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
        case 2: bytes.resize(at); break;
        case 3: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
        case 4:
          bytes[at] = static_cast<std::uint8_t>(random());
          bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
          break;
      }
      if (!IsPlainCertificate(bytes)) continue;
      ++walked;
      auto parsed = Certificate::ParseDer(bytes);
      ASSERT_TRUE(parsed) << "round " << round << ", byte " << at << ": " << parsed.error().message();
    }
    EXPECT_GT(walked, 2000);
  }
}

}  // namespace
}  // namespace crypto
